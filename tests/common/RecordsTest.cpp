// Every header must compile on its own: this file takes the umbrella header first.
#include "zelusb/ZelUsb.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A request header as the firmware download library writes it into the input buffer:
// class request to interface 2, 6 data bytes to the device following the header.
constexpr uint8_t kClassRequestToInterface[] = {
    0x00,                    // direction: to the device
    0x01, 0x00, 0x00, 0x00,  // request type: class
    0x01, 0x00, 0x00, 0x00,  // recipient: interface
    0x01,                    // bRequest
    0x00, 0x02,              // wValue 0x0200
    0x02, 0x00,              // wIndex 2
    0x06, 0x00,              // wLength 6
};

TEST(Records, ControlRequestHeaderReadsFromItsPackedWireForm)
{
    static_assert(sizeof(kClassRequestToInterface) == sizeof(ZEL_USB_CONTROL_REQUEST));
    ZEL_USB_CONTROL_REQUEST request;
    std::memcpy(&request, kClassRequestToInterface, sizeof(request));
    // Packed fields are misaligned here: read them by value, never bind a reference to them.
    const uint8_t direction = request.Direction;
    const uint32_t requestType = request.RequestType;
    const uint32_t recipient = request.Recipient;
    const uint8_t bRequest = request.bRequest;
    const uint16_t wValue = request.wValue;
    const uint16_t wIndex = request.wIndex;
    const uint16_t wLength = request.wLength;
    EXPECT_EQ(direction, ZEL_USB_CONTROL_DIRECTION_TO_DEVICE);
    EXPECT_EQ(requestType, ZEL_USB_REQUEST_TYPE_CLASS);
    EXPECT_EQ(recipient, ZEL_USB_RECIPIENT_INTERFACE);
    EXPECT_EQ(bRequest, 0x01);
    EXPECT_EQ(wValue, 0x0200);
    EXPECT_EQ(wIndex, 0x0002);
    EXPECT_EQ(wLength, 6);
}

TEST(Records, DescriptorRequestReadsFromItsWireForm)
{
    // Configuration descriptor 0 of the device, US English.
    constexpr uint8_t wire[] = {0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x09, 0x04};
    static_assert(sizeof(wire) == sizeof(ZEL_USB_DESCRIPTOR_REQUEST));
    ZEL_USB_DESCRIPTOR_REQUEST request;
    std::memcpy(&request, wire, sizeof(request));
    EXPECT_EQ(request.Recipient, ZEL_USB_RECIPIENT_DEVICE);
    EXPECT_EQ(request.DescriptorType, 2);
    EXPECT_EQ(request.DescriptorIndex, 0);
    EXPECT_EQ(request.LanguageId, 0x0409);
}

}  // namespace
