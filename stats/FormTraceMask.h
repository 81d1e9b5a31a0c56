// The trace-mask page of a debug build of the driver: one checkable row per bit of the driver's
// trace mask; a change of the list sends the mask shown, and "Set as default" makes it the
// driver's default.
#pragma once

#include <cstdint>

#include "FormBase.h"
#include "atlctrls.h"
#include "resource.h"

class CFormTraceMask : public CFormBaseImpl<CFormTraceMask> {
public:
    enum { IDD = IDD_FORM_TRACE_MASK };

    static constexpr int kBitColumnWidth = 40;
    static constexpr int kTraceBits = 32;

    void OnInitDialog() override;
    void OnSize() override;
    void Refresh() override;

    uint32_t ShownMask() const { return m_shownMask; }
    // The description of trace bit `bit` ("" for a bit without one).
    static const char* BitText(unsigned bit);

    BEGIN_DLGRESIZE_MAP(CFormTraceMask)
    DLGRESIZE_CONTROL(IDC_TRACE_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_TRACE_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_SET_DEFAULT, DLSZ_MOVE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CFormTraceMask)
    NOTIFY_HANDLER(IDC_TRACE_LIST, LVN_ITEMCHANGED, OnItemChanged)
    COMMAND_ID_HANDLER(IDC_SET_DEFAULT, OnSetDefault)
    CHAIN_MSG_MAP(CFormBaseImpl<CFormTraceMask>)
    END_MSG_MAP()

private:
    LRESULT OnItemChanged(int, LPNMHDR header, BOOL&);
    LRESULT OnSetDefault(WORD code, WORD, HWND, BOOL&);
    void ReadMask();
    static bool DriverUsable();

    CListViewCtrl m_list;
    CWindow m_button;
    bool m_updating = false;
    // Whether the list holds the rows of the mask shown. Kept apart from the mask: a driver whose
    // mask is the initial value (all bits) still gets its rows.
    bool m_listBuilt = false;
    uint32_t m_shownMask = 0xFFFFFFFF;
};
