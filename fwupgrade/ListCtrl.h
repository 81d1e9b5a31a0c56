// The device list's class: the framework's list control, without behaviour of its own.
#pragma once

#include "afxcmn.h"

class ListCtrl : public CListCtrl {};
