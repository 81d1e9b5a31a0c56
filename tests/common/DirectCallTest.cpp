// The direct-call interfaces keep their slot order: the AVStream driver calls them by position.
#include "zelusb/DirectCall.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The table slot of a virtual function: this ABI represents a pointer to one as 1 + its byte
// offset in the table.
template <class Member>
size_t SlotOf(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(void*));
    uintptr_t word = 0;
    std::memcpy(&word, &member, sizeof(word));
    return (word - 1) / sizeof(void*);
}

TEST(DirectCall, TheDeviceInterfaceHasItsFourteenFunctionsInSlotOrder)
{
    // The protected destructor is not virtual: slot 0 is the first function.
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetVersion), 0u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::Unregister), 1u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetDeviceInfo), 2u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetSoundDeviceList), 3u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::OpenStream), 4u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::CloseStream), 5u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::StartStream), 6u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::StopStream), 7u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetPosition), 8u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetVolume), 9u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::SetVolume), 10u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::GetMute), 11u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::SetMute), 12u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsDevice::KickMidiOut), 13u);
}

TEST(DirectCall, TheClientInterfaceHasItsFiveCallbacksInSlotOrder)
{
    EXPECT_EQ(SlotOf(&IZelUsbAvsClient::GetVersion), 0u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsClient::GetBuffer), 1u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsClient::ReleaseBuffer), 2u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsClient::CancelBuffer), 3u);
    EXPECT_EQ(SlotOf(&IZelUsbAvsClient::DeviceChanged), 4u);
}

}  // namespace
