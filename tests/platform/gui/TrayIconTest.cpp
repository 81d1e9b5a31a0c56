// The notification-area icon: added and deleted by owner and id, with its callback message and
// tip; the user's four mouse events arrive as that message.
#include <cstring>

#include "GuiTest.h"
#include "shellapi.h"

using namespace guitest;

namespace {

constexpr UINT kTrayId = 0x42424242;
constexpr UINT kCallback = WM_APP + 3;

class TrayIconTest : public GuiTest {
protected:
    NOTIFYICONDATAA Data(HWND owner, const std::string& tip)
    {
        NOTIFYICONDATAA data{};
        data.cbSize = NOTIFYICONDATAA_V2_SIZE;
        data.hWnd = owner;
        data.uID = kTrayId;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = kCallback;
        data.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
        std::strncpy(data.szTip, tip.c_str(), sizeof data.szTip - 1);
        return data;
    }
    platform::gui::ScriptedUser user{machine};
};

TEST_F(TrayIconTest, MouseEventsArriveAsTheCallbackMessageUntilTheIconGoes)
{
    HWND owner = CreateRecordingWindow("Tray Owner");
    NOTIFYICONDATAA data = Data(owner, std::string(200, 'T'));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &data));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));  // one icon per owner and id
    ASSERT_EQ(Station().trayIcons.size(), 1u);
    EXPECT_EQ(Station().trayIcons[0].tip, std::string(127, 'T'));

    for (UINT mouse : {WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK})
        user.TrayEvent(owner, kTrayId, mouse);
    std::vector<LPARAM> events;
    for (auto& r : Log())
        if (r.hwnd == owner && r.message == kCallback && r.wParam == kTrayId)
            events.push_back(r.lParam);
    EXPECT_EQ(events, (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONDBLCLK}));

    NOTIFYICONDATAA other = Data(owner, "");
    other.uID = 7;
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &other));
    ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &data));
    EXPECT_TRUE(Station().trayIcons.empty());
    data.cbSize = 100;  // a layout the shell does not know
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &data));
}

}  // namespace
