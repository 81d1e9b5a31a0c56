/*
 * Shows a page's row objects in a two-column list. Each list row's item data holds a plain pointer
 * to its ListItem, and the value update, the description and the colouring all find the object
 * through it, so a row object must outlive its list row. Creating the window fills in names only;
 * a refresh rereads the record and then formats the values.
 */
#include "FormStatistics.h"

#include "CounterRows.h"

namespace {

// The names take three fifths of the list's width, the values the rest.
constexpr int kNameShareNumerator = 3;
constexpr int kValueShareNumerator = 2;
constexpr int kShareDenominator = 5;

}  // namespace

void CFormStatistics::OnInitDialog()
{
    m_group = GetDlgItem(IDC_STATISTICS_GROUP);
    m_list = GetDlgItem(IDC_STATISTICS_LIST);
    m_description = GetDlgItem(IDC_DESCRIPTION);
    ShowControls();
}

void CFormStatistics::ShowControls()
{
    m_group.ShowWindow(SW_SHOW);
    m_list.ShowWindow(SW_SHOW);
    m_description.ShowWindow(SW_SHOW);
    FillList();
    ResetDescription();
}

void CFormStatistics::RefreshCounters()
{
    // After a failed read the list keeps the values it already shows.
    if (ReadCounters())
        UpdateValues();
}

void CFormStatistics::ResetDescription() { m_description.SetWindowText(kCounterPrompt); }

void CFormStatistics::FillList()
{
    constexpr DWORD kStyles = LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES;
    m_list.SetExtendedListViewStyle(kStyles, kStyles);
    m_list.InsertColumn(0, "", LVCFMT_LEFT);
    m_list.InsertColumn(1, "", LVCFMT_RIGHT);
    int index = 0;
    for (const auto& item : m_items) {
        const int row = m_list.InsertItem(index++, item->GetName().c_str());
        m_list.SetItemData(row, reinterpret_cast<DWORD_PTR>(item.get()));
    }
}

void CFormStatistics::UpdateValues()
{
    const int rows = m_list.GetItemCount();
    for (int row = 0; row < rows; ++row)
        if (const auto* item = reinterpret_cast<const ListItem*>(m_list.GetItemData(row)))
            m_list.SetItemText(row, 1, item->Format().c_str());
}

void CFormStatistics::AdjustColumns()
{
    RECT client{};
    m_list.GetClientRect(&client);
    const int width = client.right - client.left;
    // A list without width would collapse both columns to nothing, so they keep their widths.
    if (width == 0)
        return;
    // Multiplying before dividing matters in integers, as 3 / 5 alone is 0. A width of 303 gives
    // 181 and 121.
    m_list.SetColumnWidth(0, width * kNameShareNumerator / kShareDenominator);
    m_list.SetColumnWidth(1, width * kValueShareNumerator / kShareDenominator);
}

LRESULT CFormStatistics::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled)
{
    // The row objects stay with the page; only the list lets go of them.
    m_list.DeleteAllItems();
    // Lets the message go on to the handlers further down the chain.
    handled = FALSE;
    return 0;
}

LRESULT CFormStatistics::OnItemChanged(int, LPNMHDR, BOOL&)
{
    // The list itself is asked, because the notification also comes for a row that loses its
    // selection; -1 means no row is selected.
    const int selected = m_list.GetNextItem(-1, LVNI_SELECTED);
    const auto* item = selected < 0 ? nullptr : reinterpret_cast<const ListItem*>(m_list.GetItemData(selected));
    if (item)
        m_description.SetWindowText(item->GetDescription().c_str());
    else
        ResetDescription();
    return 0;
}

LRESULT CFormStatistics::OnCustomDraw(int, LPNMHDR header, BOOL&)
{
    auto* draw = reinterpret_cast<LPNMLVCUSTOMDRAW>(header);
    switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
        // Each of these two answers asks for the next finer drawing stage; without them the
        // per-cell case below would not be reached.
        return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
        return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
        const auto* item = reinterpret_cast<const ListItem*>(draw->nmcd.lItemlParam);
        draw->clrText = draw->iSubItem == 1 && item ? item->GetTextColor() : kListItemNormalColour;
        return CDRF_NEWFONT;
    }
    default:
        return CDRF_DODEFAULT;
    }
}
