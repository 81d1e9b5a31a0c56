// The six pages of the view. Each refresh reads what its page shows into the driver object's
// cache; the pages' controls come with their own pages.
#pragma once

#include "DialogPage.h"
#include "DlgPgASIOSettings.h"
#include "DlgPgDevices.h"
#include "DlgPgSync.h"

class CDlgPgChannels : public CDialogPage {
public:
    // Direction 0: inputs, 1: outputs.
    explicit CDlgPgChannels(int direction);
    void Refresh() override;
    int Direction() const { return m_direction; }

private:
    int m_direction;
};

class CDlgPgStreams : public CDialogPage {
public:
    CDlgPgStreams();
    void Refresh() override;
};


