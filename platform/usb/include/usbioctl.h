// Internal device-control codes of the USB bus driver.
#pragma once

#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x00220003
#define IOCTL_INTERNAL_USB_CYCLE_PORT 0x0022001F
