// A physical device object that the driver creates as a child of its function device. It
// answers the Plug and Play requests a bus driver answers for its children (ids, device text,
// capabilities, target relation, query-interface, removal) and the power requests, and deletes
// itself when Plug and Play removes a child that its parent has dropped. The parent decides
// when children appear and vanish (its CreateChild, ReportChildrenGone and bus relations).
#pragma once

#include "framework/DeviceBase.h"
#include "framework/IntrusiveList.h"

namespace quel_usb {

class FunctionDevice;

class ChildDevice : public DeviceBase {
public:
    // Room for an id or a device text, terminator included.
    static constexpr ULONG kAnswerChars = 120;

    explicit ChildDevice(FunctionDevice* parent);
    ~ChildDevice() override;

    NTSTATUS DispatchPnp(PIRP irp) override;
    NTSTATUS DispatchPower(PIRP irp) override;

    // Slot 11: an interface that Plug and Play asks this device for.
    virtual NTSTATUS OnQueryInterface(const GUID* interfaceType, USHORT size, USHORT version, PINTERFACE iface)
    {
        return STATUS_NOT_SUPPORTED;
    }

    // Widens the three 8-bit texts and creates the device object (through the parent's CreateChild).
    NTSTATUS CreateChildDevice(const CHAR* enumerator, const CHAR* deviceId, const CHAR* description);

    NTSTATUS AnswerTargetRelation(PIRP irp);
    NTSTATUS AnswerDeviceText(PIRP irp);
    NTSTATUS AnswerQueryInterface(PIRP irp);
    NTSTATUS AnswerQueryId(PIRP irp);

    bool IsPresent() const { return mPresent != 0; }
    bool IsMissing() const { return mMissing != 0; }
    FunctionDevice* Parent() const { return mParent; }
    PCWSTR Enumerator() const { return mEnumerator; }
    PCWSTR DeviceId() const { return mDeviceId; }
    PCWSTR Description() const { return mDescription; }
    const DEVICE_CAPABILITIES& Capabilities() const { return mCapabilities; }

    // The byte offset of the link through which the parent's child list holds a child.
    static size_t ListLinkOffset();

private:
    friend class FunctionDevice;

    void FreeTexts();
    // Completes with the status the IRP carries.
    static NTSTATUS CompleteAsIs(PIRP irp);

    ListLink mLink;
    BOOLEAN mPresent;
    BOOLEAN mMissing;
    // Set once a bus-relations answer has carried this child: only then does Plug and Play know it
    // and send the removal in which a dropped child deletes itself.
    BOOLEAN mReported;
    FunctionDevice* mParent;
    PWSTR mEnumerator;
    PWSTR mDeviceId;
    PWSTR mDescription;
    DEVICE_CAPABILITIES mCapabilities;
};

}  // namespace quel_usb
