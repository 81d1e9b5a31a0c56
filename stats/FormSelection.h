// The page that holds the tree of pages, in the splitter's left pane. The tree's notifications go
// on to the frame, which switches the page on the right.
#pragma once

#include "FormBase.h"
#include "atlctrls.h"
#include "resource.h"

class CFormSelection : public CFormBaseImpl<CFormSelection> {
public:
    enum { IDD = IDD_FORM_SELECTION };

    // The frame's image list, given before the page is created.
    void SetImageList(HIMAGELIST images) { m_images = images; }
    CTreeViewCtrl& Tree() { return m_tree; }

    void OnInitDialog() override;

    BEGIN_DLGRESIZE_MAP(CFormSelection)
    DLGRESIZE_CONTROL(IDC_TREE, DLSZ_SIZE_X | DLSZ_SIZE_Y)
    END_DLGRESIZE_MAP()

    BEGIN_MSG_MAP(CFormSelection)
    CHAIN_MSG_MAP(CFormBaseImpl<CFormSelection>)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

private:
    CTreeViewCtrl m_tree;
    HIMAGELIST m_images = nullptr;
};
