// How clients find the driver: the interface string that names the control device's link
// ("\\.\" followed by it) and the class of the USB audio devices' device interfaces.
#pragma once

inline constexpr char ZEL_USB_INTERFACE_STRING[] = "{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";
inline constexpr char16_t ZEL_USB_INTERFACE_STRING_W[] = u"{49F4A1FF-55DD-4d45-9743-7B623EFF0361}";
