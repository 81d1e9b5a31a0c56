// The device's MIDI output: plain MIDI bytes from the clients of the driver's MIDI output channels
// go out on the bulk OUT pipe as single-byte USB-MIDI events, no faster than the configured byte
// rate; a 10 ms one-shot timer resumes sending when the rate allows more.
#pragma once

#include "usb/BulkOutPipe.h"
#include "util/DpcTimer.h"

namespace quel_usb {

class MidiOutPort : public BulkOutPipe, public BulkPipeClient {
public:
    static constexpr ULONG kOutTransfers = 1;
    // How long the transmitter waits for credit.
    static constexpr ULONG kCreditWaitMs = 10;

    MidiOutPort();
    // Closes the pipe, then cancels the timer.
    ~MidiOutPort() override;

    // One transfer of the pipe's packet size.
    NTSTATUS Open(UsbAudioDevice* device, UsbPipe* pipe);

    // The pipe can take more: Transmit.
    void OnTransferDone(BulkTransfer* transfer) override;

    // Fills the free transfer from the clients within each channel's credit and sends it, as long
    // as there is a free transfer and something to send. Up to DISPATCH_LEVEL; from KickMidiOut,
    // the OUT completion and the timer. Nothing is taken from a client while the pipe cannot send.
    void Transmit();

    bool IsTimerArmed();

protected:
    void OnOwnerStop() override;

private:
    static void TimerRoutine(PVOID context);
    // Global spin lock held: the transfer filled; returns the bytes written and whether a channel
    // was out of credit.
    ULONG Fill(BulkTransfer* transfer, bool* needTimer);

    DpcTimer mTimer;
};

}  // namespace quel_usb
