// A fresh simulated machine per test, in virtual time. Any verifier finding fails the test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/machine/Machine.h"
#include "wdm.h"

namespace testsupport {

inline std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline std::string Narrow(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text)
        out.push_back(static_cast<char>(c & 0xFF));
    return out;
}

class MachineTest : public ::testing::Test {
protected:
    // The machine's processor count: 0 takes the default (1, or QUEL_PROCESSORS, which the race
    // detector's runs set); a test that checks an exact interleaving asks for kOneProcessor.
    static constexpr unsigned kOneProcessor = 1;
    explicit MachineTest(unsigned processors = 0) : machine(platform::Clock::Mode::Virtual, processors) {}

    platform::Kernel& Kernel() { return machine.GetKernel(); }
    platform::Registry& Registry() { return machine.GetKernel().GetRegistry(); }
    platform::Verifier& Verifier() { return machine.GetVerifier(); }

    // A machine thread of the system process running `body`, and the wait for its end.
    platform::MachineThread* Spawn(const std::string& name, std::function<void()> body)
    {
        return machine.GetScheduler().CreateThread(name, &machine.SystemProcess(), false, std::move(body));
    }
    void Join(platform::MachineThread* thread)
    {
        DISPATCHER_HEADER* object = thread->Object();
        machine.GetScheduler().Wait(&object, 1, WaitAny, platform::kNever, "join");
    }

    // Verifier findings are kept for the test to read instead of stopping the program.
    void RecordViolations() { Verifier().SetMode(platform::Verifier::Mode::Record); }

    void TearDown() override
    {
        if (Verifier().GetMode() == platform::Verifier::Mode::Record && !expectViolations_) {
            for (const auto& v : Verifier().Violations())
                ADD_FAILURE() << platform::CheckName(v.check) << ": " << v.what << " at " << v.where;
        }
    }

    void ExpectViolations() { expectViolations_ = true; }

    platform::Machine machine;

private:
    bool expectViolations_ = false;
};

// An IRP as a dispatch routine sees it: one stack location, current, with a completion routine
// that records the final status and hands the IRP back (the test frees it).
class TestIrp {
public:
    TestIrp()
    {
        irp_ = IoAllocateIrp(1, FALSE);
        IoSetCompletionRoutine(irp_, &Completed, this, TRUE, TRUE, TRUE);
        IoSetNextIrpStackLocation(irp_);
    }
    ~TestIrp() { IoFreeIrp(irp_); }
    TestIrp(const TestIrp&) = delete;
    TestIrp& operator=(const TestIrp&) = delete;

    PIRP Get() const { return irp_; }
    bool completed = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = ~ULONG_PTR(0);

private:
    static NTSTATUS Completed(PDEVICE_OBJECT, PIRP irp, PVOID context)
    {
        auto* self = static_cast<TestIrp*>(context);
        self->completed = true;
        self->status = irp->IoStatus.Status;
        self->information = irp->IoStatus.Information;
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    PIRP irp_;
};

}  // namespace testsupport
