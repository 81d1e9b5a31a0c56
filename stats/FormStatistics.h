// The counter pages' common part: a list of named rows with their current values, the selected
// row's description below it, and red values for error counters that are not 0. A concrete page
// builds its rows when it is constructed and says how its record is read (ReadCounters); the
// frame creates its window afterwards (Create with the splitter as parent).
#pragma once

#include "FormBase.h"
#include "ListItemContainer.h"
#include "atlctrls.h"
#include "resource.h"

class CFormStatistics : public CFormBaseImpl<CFormStatistics> {
public:
    enum { IDD = IDD_FORM_STATISTICS };

    BEGIN_DLGRESIZE_MAP(CFormStatistics)
    DLGRESIZE_CONTROL(IDC_STATISTICS_GROUP, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_STATISTICS_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    DLGRESIZE_CONTROL(IDC_DESCRIPTION, DLSZ_SIZE_X | DLSZ_MOVE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CFormStatistics)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_HANDLER(IDC_STATISTICS_LIST, LVN_ITEMCHANGED, OnItemChanged)
    NOTIFY_HANDLER(IDC_STATISTICS_LIST, NM_CUSTOMDRAW, OnCustomDraw)
    CHAIN_MSG_MAP(CFormBaseImpl<CFormStatistics>)
    END_MSG_MAP()

    // The page's initialisation: the control handles, then ShowControls.
    void OnInitDialog() override;
    void OnSize() override { AdjustColumns(); }
    void Refresh() override { RefreshCounters(); }

    // Shows the controls, fills the list with the rows and resets the description.
    virtual void ShowControls();
    // Reads the record and, when the read succeeded, shows the new values.
    virtual void RefreshCounters();
    // Reads the page's record into its copy; false (the copy as it was) when the read failed.
    virtual bool ReadCounters() = 0;
    virtual void ResetDescription();
    // One list row per row object, its name in column 0; the values stay empty until UpdateValues.
    virtual void FillList();
    virtual void UpdateValues();
    // Three fifths of the list's width for the names, two fifths for the values.
    virtual void AdjustColumns();

    const ListItemContainer& GetItems() const { return m_items; }

protected:
    CFormStatistics() = default;

    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled);
    LRESULT OnItemChanged(int, LPNMHDR, BOOL&);
    LRESULT OnCustomDraw(int, LPNMHDR header, BOOL&);

    CWindow m_group;
    CListViewCtrl m_list;
    CWindow m_description;
    ListItemContainer m_items;
};
