/*
 * Prepares the tree control with buttons, lines and the images set beforehand.
 */
#include "FormSelection.h"

void CFormSelection::OnInitDialog()
{
    m_tree = GetDlgItem(IDC_TREE);
    m_tree.ModifyStyle(0, TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT);
    m_tree.SetImageList(m_images, TVSIL_NORMAL);
}
