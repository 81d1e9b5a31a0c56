// The page shown when the panel could open no driver at start-up.
#pragma once

#include "FormBase.h"
#include "resource.h"

class CFormNoDriver : public CFormBaseImpl<CFormNoDriver> {
public:
    enum { IDD = IDD_FORM_NO_DRIVER };

    BEGIN_DLGRESIZE_MAP(CFormNoDriver)
    DLGRESIZE_CONTROL(IDC_NO_DRIVER_TEXT, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()
};
