// The pages' list view: a list without behaviour of its own.
#pragma once

#include "afxcmn.h"

class CListCtrlEx : public CListCtrl {};
