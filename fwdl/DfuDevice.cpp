/*
 * Drives a USB device that takes firmware by the DFU protocol: it opens it, reads its identity and
 * DFU descriptors, and sends it class and vendor control requests. Opening and re-opening both
 * refill the interface number, attributes, detach timeout and transfer size that later requests
 * depend on. Serial number operations move the device into DFU mode, send one vendor request and
 * bring it back, steered by the state byte that DfuGetStatus leaves in status_. The requests all
 * go through Request, and dataLock_ guards only the vendor ID, product ID and serial number.
 */
#include "DfuDevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CriticalSectionGuard.h"
#include "Logger.h"
#include "zelusb/Records.h"
#include "zelusb/Status.h"

namespace quel_fwdl {

namespace {

// The DFU_ codes are sent as class requests and the VENDOR_ codes as vendor requests; the type
// field of the request keeps the two number spaces apart.
constexpr uint8_t DFU_DNLOAD = 1;
constexpr uint8_t DFU_GETSTATUS = 3;
constexpr uint8_t DFU_CLRSTATUS = 4;
constexpr uint8_t DFU_ABORT = 6;
constexpr uint8_t VENDOR_DETACH = 0x80;
constexpr uint8_t VENDOR_SET_SERIAL_NUMBER = 0x83;
constexpr uint8_t VENDOR_GET_SERIAL_NUMBER = 0x84;

constexpr uint8_t kInterfaceDescriptorType = 4;
constexpr uint8_t kDfuFunctionalDescriptorType = 0x21;
constexpr uint8_t kStringDescriptorType = 3;
constexpr uint8_t kDfuInterfaceClass = 0xFE;
constexpr uint8_t kDfuInterfaceSubClass = 1;
constexpr uint32_t kConfigurationHeaderLength = 9;
constexpr uint32_t kInterfaceDescriptorLength = 9;
// The first DFU revision's functional descriptor has no bcdDFUVersion.
constexpr uint32_t kFunctionalLengthProtocol0 = 7;
// Two bytes more than the first revision's length, for bcdDFUVersion.
constexpr uint32_t kFunctionalLength = 9;
// The largest value the 16-bit wTotalLength can hold, so a whole configuration descriptor fits
// whatever length the device reports.
constexpr uint32_t kConfigurationBufferSize = 65535;
constexpr uint32_t kStringBufferSize = 256;
// Every descriptor has at least its length and its type.
constexpr uint8_t kMinDescriptorLength = 2;

// USB descriptors are little-endian and their fields need not be aligned, so the value is put
// together from bytes: 0x34, 0x12 gives 0x1234.
constexpr uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// The state number is the index, so the order of the names must follow the DFU state values from 0
// (appIDLE) to 10 (dfuERROR). A larger value, which a device may well report, gets the fallback
// text.
const char* DfuStateName(uint8_t state)
{
    static const char* const kNames[] = {"appIDLE",          "appDETATCH",     "dfuIDLE",      "dfuDNLOAD_SYNC",
                                         "dfuDNBUSY",        "dfuDNLOAD_IDLE", "dfuMANIFEST_SYNC",
                                         "dfuMANIFEST",      "dfuMANIFEST_WAIT_RESET", "dfuUPLOAD_IDLE",
                                         "dfuERROR"};
    return state < std::size(kNames) ? kNames[state] : "unknown DFU_STATE";
}

DfuDevice::DfuDevice() { InitializeCriticalSection(&dataLock_); }

DfuDevice::~DfuDevice()
{
    // A download still running is stopped and joined before anything it uses goes.
    if (IsRunning())
        StopThreadAndWait();
    if (IsOpen())
        gLogger.Log(LOG_ERROR, "~DfuDevice: Device is still open. Closing ...");
    // Close clears the device data under dataLock_, so the lock has to outlive it.
    DfuDevice::Close();
    DeleteCriticalSection(&dataLock_);
}

void DfuDevice::ClearDeviceData()
{
    {
        CriticalSectionGuard guard(&dataLock_);
        vendorId_ = 0;
    }
    {
        CriticalSectionGuard guard(&dataLock_);
        productId_ = 0;
    }
    {
        CriticalSectionGuard guard(&dataLock_);
        std::memset(serialNumber_, 0, sizeof(serialNumber_));
    }
}

uint16_t DfuDevice::VendorId()
{
    CriticalSectionGuard guard(&dataLock_);
    return vendorId_;
}

uint16_t DfuDevice::ProductId()
{
    CriticalSectionGuard guard(&dataLock_);
    return productId_;
}

// Copies at most units - 1 characters and always terminates, so a short buffer gets a cut serial
// number; with units = 5 it gets up to four characters and the zero. The shorter of the two
// lengths also keeps the copy inside serialNumber_. A null or empty buffer is left alone.
void DfuDevice::CopySerialNumber(char16_t* out, size_t units)
{
    if (!out || units == 0)
        return;
    CriticalSectionGuard guard(&dataLock_);
    const size_t n = std::min(units - 1, static_cast<size_t>(kSerialNumberUnits - 1));
    std::memcpy(out, serialNumber_, n * sizeof(char16_t));
    out[n] = 0;
}

// Opens the device at an index of the list and then fills everything the requests need. A failure
// in one of the two reading steps returns without closing here, so the caller has to close the
// device before it tries again.
uint32_t DfuDevice::OpenDevice(HDEVINFO list, const GUID* interfaceClass, uint32_t index)
{
    gLogger.Log(LOG_INFO, "DfuDevice::Open ...\n");
    if (IsOpen()) {
        gLogger.Log(LOG_ERROR, "DfuDevice::OpenDevice: Another device is already open.\n");
        return ZEL_USB_STATUS_INVALID_STATE;
    }
    // The base class's code goes only to the log; callers get the library's own code.
    if (const uint32_t result = ZeluDevice::Open(index, list, interfaceClass); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::OpenDevice: Open failed with 0x%08X\n", result);
        return ZELUFWDL_OPEN_FAILED;
    }
    if (const uint32_t result = ReadDeviceInfo(); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::OpenDevice: ReadDeviceInfo failed with 0x%08X\n", result);
        return result;
    }
    if (const uint32_t result = GetDfuDescriptorData(); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::OpenDevice: GetDfuDescriptorData failed with 0x%08X\n", result);
        return result;
    }
    return 0;
}

// Forgets everything learned from the device before the base class closes it, so that nothing of
// one device is used with the next: block numbers start again at 0, and the interface number,
// attributes and transfer size have to be read anew.
uint32_t DfuDevice::Close()
{
    gLogger.Log(LOG_INFO, "DfuDevice::Close ...\n");
    // The worker's own close (a re-open that failed) keeps "in progress" until its final code.
    if (IsRunning())
        downloadStatus_.ClearCounts();
    else
        downloadStatus_.Reset();
    blockNumber_ = 0;
    ClearDeviceData();
    std::memset(deviceDescriptor_, 0, sizeof(deviceDescriptor_));
    dfuInterface_ = 0;
    dfuAttributes_ = 0;
    detachTimeout_ = 0;
    transferSize_ = 0;
    std::memset(status_, 0, sizeof(status_));
    pollTimeout_ = 0;
    pollingBudget_ = 0;
    return ZeluDevice::Close();
}

// Re-opens through the base class and reads all the descriptors again, because a device that went
// from its runtime firmware to its DFU firmware, or back, may return with other IDs, another
// interface number and another transfer size. A timeout keeps a code of its own, so that callers
// can tell a device that did not return from one that could not be opened.
uint32_t DfuDevice::CloseAndReopen(bool wait, uint32_t timeoutMs)
{
    gLogger.Log(LOG_INFO, "DfuDevice::CloseAndReopen( ...\n");
    if (const uint32_t result = ZeluDevice::CloseAndReopen(wait, timeoutMs); result != 0) {
        if (result == ZEL_USB_STATUS_TIMEOUT) {
            gLogger.Log(LOG_ERROR, "CloseAndReopen: Time-out interval = %u elapsed.\n", timeoutMs);
            return ZELUFWDL_REOPEN_TIMEOUT;
        }
        gLogger.Log(LOG_ERROR, "CloseAndReopen:: CloseAndReopen failed with 0x%08X\n", result);
        return ZELUFWDL_OPEN_FAILED;
    }
    if (const uint32_t result = ReadDeviceInfo(); result != 0) {
        gLogger.Log(LOG_ERROR, "CloseAndReopen: ReadDeviceInfo failed with 0x%08X\n", result);
        return result;
    }
    if (const uint32_t result = GetDfuDescriptorData(); result != 0) {
        gLogger.Log(LOG_ERROR, "CloseAndReopen: GetDfuDescriptorData failed with error 0x%08X.\n", result);
        return result;
    }
    return 0;
}

// Reads the vendor and product IDs, which are required, and the serial number, which is optional:
// a device that has none, or that does not answer the string requests, still succeeds with an
// empty one. Only a string descriptor that arrives but is too short or of the wrong type makes the
// call fail. GetDfuDescriptorData relies on the device descriptor stored here.
uint32_t DfuDevice::ReadDeviceInfo()
{
    gLogger.Log(LOG_INFO, "DfuDevice::ReadDeviceInfo ...\n");
    ClearDeviceData();
    if (const uint32_t result = GetDeviceDescriptor(deviceDescriptor_); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::ReadDeviceInfo: GetDeviceDescriptor failed with 0x%08X\n", result);
        return ZELUFWDL_DEVICE_READ_FAILED;
    }
    {
        CriticalSectionGuard guard(&dataLock_);
        vendorId_ = Le16(deviceDescriptor_ + 8);
    }
    {
        CriticalSectionGuard guard(&dataLock_);
        productId_ = Le16(deviceDescriptor_ + 10);
    }
    // Byte 16 of the device descriptor is the index of the serial number string; 0 means that the
    // device has none.
    const uint8_t serialIndex = deviceDescriptor_[16];
    if (serialIndex == 0)
        return 0;

    uint8_t languages[kStringBufferSize];
    uint32_t bytes = 0;
    // String index 0 holds no text but the list of language IDs, one of which the request for the
    // real string must name.
    if (const uint32_t result = GetStringDescriptor(languages, sizeof(languages), &bytes, 0, 0); result != 0) {
        gLogger.Log(LOG_WARNING, "DfuDevice::ReadDeviceInfo: Get language IDs not supported: st: 0x%08X\n", result);
        return 0;
    }
    // Two header bytes and one 16-bit ID make 4 bytes, the least that holds a language; the first
    // ID then lies at offset 2.
    if (bytes <= 3) {
        gLogger.Log(LOG_WARNING, "DfuDevice::ReadDeviceInfo: Language IDs not supported\n");
        return 0;
    }
    uint8_t text[kStringBufferSize];
    if (const uint32_t result = GetStringDescriptor(text, sizeof(text), &bytes, serialIndex, Le16(languages + 2));
        result != 0) {
        gLogger.Log(LOG_WARNING, "DfuDevice::ReadDeviceInfo: GetStringDescriptor st: 0x%08X\n", result);
        return 0;
    }
    if (bytes <= 2 || text[1] != kStringDescriptorType) {
        gLogger.Log(LOG_ERROR, "DfuDevice::ReadDeviceInfo: invalid string desc. length: %d desctype: %d\n", bytes,
                    text[1]);
        return ZELUFWDL_INVALID_DEVICE_DATA;
    }
    CriticalSectionGuard guard(&dataLock_);
    std::memset(serialNumber_, 0, sizeof(serialNumber_));
    // The length is first bounded by the buffer, then the two header bytes come off and the rest
    // is halved into UTF-16 units: 18 bytes give 8 units, and anything from 256 bytes up gives
    // 127. The last bound leaves room for the terminator, which the memset has already put there.
    const uint32_t units = std::min<uint32_t>((std::min<uint32_t>(bytes, sizeof(text)) - 2) / 2, kSerialNumberUnits - 1);
    for (uint32_t i = 0; i < units; ++i) {
        const char16_t unit = static_cast<char16_t>(Le16(text + 2 + 2 * i));
        if (unit == 0)
            break;
        serialNumber_[i] = unit;
    }
    return 0;
}

// Walks the device's configurations for a DFU interface and, behind it, the DFU functional
// descriptor, and keeps the values later requests use. The lengths come from the device, so each
// one is checked before the walk reads or steps by it. Success needs both descriptors in the same
// configuration, since the outer loop ends with the first configuration that has a DFU interface.
uint32_t DfuDevice::GetDfuDescriptorData()
{
    gLogger.Log(LOG_INFO, "DfuDevice::GetDfuDescriptorData ... \n");
    std::vector<uint8_t> buffer(kConfigurationBufferSize, 0);
    const uint8_t configurations = deviceDescriptor_[17];
    bool interfaceFound = false;
    uint32_t functionalLength = 0;
    for (uint32_t i = 0; i < configurations && !interfaceFound; ++i) {
        uint32_t bytes = 0;
        // The first read takes only the 9-byte header, which holds the total length that the
        // second read asks for.
        if (const uint32_t result =
                GetConfigurationDescriptor(buffer.data(), kConfigurationHeaderLength, &bytes, static_cast<uint8_t>(i));
            result != 0) {
            gLogger.Log(LOG_ERROR,
                        "DfuDevice::GetDfuDescriptorData: Failed with 0x%08X to read configuration descriptor %u.\n",
                        result, i);
            return ZELUFWDL_DEVICE_READ_FAILED;
        }
        if (bytes != kConfigurationHeaderLength) {
            gLogger.Log(LOG_ERROR,
                        "DfuDevice::GetDfuDescriptorData: Received %u bytes for header of configuration descriptor %u.\n",
                        bytes, i);
            return ZELUFWDL_INVALID_DEVICE_DATA;
        }
        const uint32_t total = Le16(buffer.data() + 2);
        // A total of 9 would be a bare header with no interface behind it, and a smaller one would
        // not even cover the header.
        if (total <= kConfigurationHeaderLength) {
            gLogger.Log(LOG_ERROR,
                        "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u with invalid wTotalLength = %u.\n",
                        i, total);
            return ZELUFWDL_INVALID_DEVICE_DATA;
        }
        // A shorter answer leaves zeroes behind it, which the walk refuses as a zero length.
        if (const uint32_t result = GetConfigurationDescriptor(buffer.data(), total, &bytes, static_cast<uint8_t>(i));
            result != 0) {
            gLogger.Log(LOG_ERROR,
                        "DfuDevice::GetDfuDescriptorData: Failed with 0x%08X to read configuration descriptor %u.\n",
                        result, i);
            return ZELUFWDL_DEVICE_READ_FAILED;
        }
        uint32_t p = kConfigurationHeaderLength;
        while (p < total) {
            // One or two leftover bytes are refused here, so the length and type read next lie
            // inside the descriptor.
            if (total - p < 3) {
                gLogger.Log(LOG_ERROR,
                            "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u is corrupt. Cannot read header "
                            "of the next descriptor.\n",
                            i);
                return ZELUFWDL_INVALID_DEVICE_DATA;
            }
            const uint8_t* d = buffer.data() + p;
            const uint8_t length = d[0];
            const uint8_t type = d[1];
            gLogger.Log(LOG_INFO,
                        "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u: found descriptor of type 0x%02X.\n",
                        i, type);
            // A length of 0 would keep the walk at the same place for ever, and one beyond the
            // remaining bytes would carry it past the end. With total = 34 and p = 27, 7 bytes
            // remain: a length of 7 is accepted and 8 is refused.
            if (length < kMinDescriptorLength || length > total - p) {
                gLogger.Log(LOG_ERROR,
                            "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u is corrupt. Cannot read found "
                            "descriptor with length %u.\n",
                            i, length);
                return ZELUFWDL_INVALID_DEVICE_DATA;
            }
            // The functional descriptor counts only after the DFU interface. Its type 0x21 is also
            // that of the HID descriptor, so one met earlier may belong to another interface and
            // is stepped over.
            if (!interfaceFound) {
                if (type == kInterfaceDescriptorType) {
                    if (length != kInterfaceDescriptorLength) {
                        gLogger.Log(LOG_ERROR,
                                    "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u is corrupt. Interface "
                                    "length is %u, expected %u.\n",
                                    i, length, kInterfaceDescriptorLength);
                        return ZELUFWDL_INVALID_DEVICE_DATA;
                    }
                    if (d[5] == kDfuInterfaceClass && d[6] == kDfuInterfaceSubClass) {
                        const uint8_t protocol = d[7];
                        // The interface protocol decides which length the functional descriptor
                        // must have: 7 bytes for protocol 0, 9 for 1 and 2.
                        if (protocol == 0) {
                            functionalLength = kFunctionalLengthProtocol0;
                        } else if (protocol == 1 || protocol == 2) {
                            functionalLength = kFunctionalLength;
                        } else {
                            gLogger.Log(LOG_ERROR,
                                        "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u is corrupt. "
                                        "Unxepected interface protocol %u.\n",
                                        i, protocol);
                            return ZELUFWDL_INVALID_DEVICE_DATA;
                        }
                        dfuInterface_ = d[2];
                        interfaceFound = true;
                        gLogger.Log(LOG_INFO,
                                    "DfuDevice::GetDfuDescriptorData: DFU interface descriptor found (bInterfaceNumber "
                                    "= %u).\n",
                                    dfuInterface_);
                    }
                }
            } else if (type == kDfuFunctionalDescriptorType) {
                if (length != functionalLength) {
                    gLogger.Log(LOG_ERROR,
                                "DfuDevice::GetDfuDescriptorData: Configuration descriptor %u is corrupt. DFU Functional "
                                "Descriptor length is %u, expected %u.\n",
                                i, length, functionalLength);
                    return ZELUFWDL_INVALID_DEVICE_DATA;
                }
                // The fields read here end at byte 6, so they are present in the 7-byte form as
                // well as in the 9-byte one.
                dfuAttributes_ = d[2];
                detachTimeout_ = Le16(d + 3);
                transferSize_ = Le16(d + 5);
                gLogger.Log(LOG_INFO,
                            "DfuDevice::GetDfuDescriptorData: DFU functional descriptor found (bmAttributes = 0x%02X, "
                            "wDetachTimeout = %u, wTransferSize = %u).\n",
                            dfuAttributes_, detachTimeout_, transferSize_);
                return 0;
            }
            p += length;
        }
    }
    // Reached when no configuration has a DFU interface, when the one that has it ends without a
    // functional descriptor, or when the device reports no configurations.
    gLogger.Log(LOG_ERROR, "DfuDevice::GetDfuDescriptorData: Not all required DFU descriptor data found.\n");
    return ZELUFWDL_INVALID_DEVICE_DATA;
}

// Builds one control request and sends it. The input is the request header, followed by the
// payload when data goes to the device: 64 bytes of data make an input of the header size plus 64.
// For a read the input is the header alone, its length field says how much is wanted, and the
// answer goes to `in`. With a length of 0 `out` is never touched and may be null.
uint32_t DfuDevice::Request(uint8_t direction, uint32_t type, uint32_t recipient, uint8_t request, uint16_t value,
                            uint16_t index, const void* out, uint16_t length, void* in, uint32_t* bytes)
{
    const ZEL_USB_CONTROL_REQUEST header{direction, type, recipient, request, value, index, length};
    const bool toDevice = direction == ZEL_USB_CONTROL_DIRECTION_TO_DEVICE;
    std::vector<uint8_t> input(sizeof(header) + (toDevice ? length : 0));
    std::memcpy(input.data(), &header, sizeof(header));
    if (toDevice && length)
        std::memcpy(input.data() + sizeof(header), out, length);
    return SendControlRequest(input.data(), static_cast<uint32_t>(input.size()), toDevice ? nullptr : in,
                              toDevice ? 0 : length, bytes);
}

// Refreshes status_ and pollTimeout_ from the device. Callers take the state from status_[4],
// which is meaningful only after this returned 0: a failed or short answer may leave older or
// partial bytes there.
uint32_t DfuDevice::DfuGetStatus()
{
    uint32_t bytes = 0;
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE, ZEL_USB_REQUEST_TYPE_CLASS,
                                    ZEL_USB_RECIPIENT_INTERFACE, DFU_GETSTATUS, 0, dfuInterface_, nullptr,
                                    kStatusAnswerLength, status_, &bytes);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuGetStatus: st: 0x%08X\n", result);
        return ZELUFWDL_DEVICE_READ_FAILED;
    }
    if (bytes != kStatusAnswerLength) {
        gLogger.Log(LOG_ERROR, "DfuGetStatus: invlaid length: %d\n", bytes);
        return ZELUFWDL_INVALID_DEVICE_DATA;
    }
    // The poll timeout is a 24-bit little-endian number of milliseconds in bytes 1 to 3: 0xF4,
    // 0x01, 0x00 gives 500.
    pollTimeout_ = status_[1] | status_[2] << 8 | status_[3] << 16;
    return 0;
}

uint32_t DfuDevice::DfuClrStatus()
{
    gLogger.Log(LOG_INFO, "DfuDevice::DfuClrStatus ...\n");
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, ZEL_USB_REQUEST_TYPE_CLASS,
                                    ZEL_USB_RECIPIENT_INTERFACE, DFU_CLRSTATUS, 0, dfuInterface_, nullptr, 0, nullptr,
                                    nullptr);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "CDfuClrStatus: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    return 0;
}

// Sends one block under the current block number. Blocks have to be sent in order, as the number
// is counted here and not passed in.
uint32_t DfuDevice::DfuDnload(const void* buffer, uint16_t length)
{
    // The download goes to interface 0 of the DFU firmware, whatever the runtime's number was.
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, ZEL_USB_REQUEST_TYPE_CLASS,
                                    ZEL_USB_RECIPIENT_INTERFACE, DFU_DNLOAD, blockNumber_, 0, buffer, length, nullptr,
                                    nullptr);
    // Counted before the result is looked at, so a block that failed uses up its number too.
    ++blockNumber_;
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::DfuDnload: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    return 0;
}

uint32_t DfuDevice::DfuAbort()
{
    gLogger.Log(LOG_INFO, "DfuDevice::DfuAbort ...\n");
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, ZEL_USB_REQUEST_TYPE_CLASS,
                                    ZEL_USB_RECIPIENT_INTERFACE, DFU_ABORT, 0, dfuInterface_, nullptr, 0, nullptr,
                                    nullptr);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::DfuAbort: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    return 0;
}

// Asks the device to leave its runtime firmware. This is a vendor request to the device as a
// whole, not the DFU class request to an interface, and it carries the detach timeout from the
// functional descriptor as its value.
uint32_t DfuDevice::DfuDetach()
{
    gLogger.Log(LOG_INFO, "DfuDevice::DfuDetach ...\n");
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, ZEL_USB_REQUEST_TYPE_VENDOR,
                                    ZEL_USB_RECIPIENT_DEVICE, VENDOR_DETACH, detachTimeout_, 0, nullptr, 0, nullptr,
                                    nullptr);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::DfuDetach: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    return 0;
}

uint32_t DfuDevice::DetachDevice()
{
    gLogger.Log(LOG_INFO, "DfuDevice::DetachDevice ...\n");
    const uint32_t result = DfuDetach();
    if (result != 0)
        gLogger.Log(LOG_ERROR, "DetachDevice: DfuDetach failed with 0x%08X.\n", result);
    return result;
}

// Sends the characters without their terminator; the device learns the length from the request.
// SerialNumberOperation checks that the text is not null and bounds its length before it calls
// this, which the cast to 16 bits depends on.
uint32_t DfuDevice::VendorSetSerialNumber(const char* text)
{
    gLogger.Log(LOG_INFO, "DfuDevice::VendorSetSerialNumber ...\n");
    const size_t length = std::strlen(text);  // the caller refused a longer one
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_TO_DEVICE, ZEL_USB_REQUEST_TYPE_VENDOR,
                                    ZEL_USB_RECIPIENT_INTERFACE, VENDOR_SET_SERIAL_NUMBER, 0, dfuInterface_, text,
                                    static_cast<uint16_t>(length), nullptr, nullptr);
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::VendorSetSerialNumber: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    return 0;
}

// Reads the serial number as bytes into the caller's buffer and terminates it. With a size of 16,
// an answer of 10 bytes gets its zero at index 10, while one of 16 bytes loses its last character
// to the zero at index 15. A failed request leaves an empty string, whereas a refused parameter
// leaves the buffer as it was.
uint32_t DfuDevice::VendorGetSerialNumber(char** buffer, uint16_t size)
{
    gLogger.Log(LOG_INFO, "DfuDevice::VendorGetSerialNumber ...\n");
    if (!buffer) {
        gLogger.Log(LOG_ERROR, "DfuDevice::VendorGetSerialNumber: SerialNumber == NULL\n");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (!*buffer) {
        gLogger.Log(LOG_ERROR, "DfuDevice::VendorGetSerialNumber: *SerialNumber == NULL\n");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (size == 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::VendorGetSerialNumber: SerialNumberBufferSize == 0\n");
        return ZELUFWDL_INVALID_PARAMETER;
    }
    uint32_t bytes = 0;
    const uint32_t result = Request(ZEL_USB_CONTROL_DIRECTION_FROM_DEVICE, ZEL_USB_REQUEST_TYPE_VENDOR,
                                    ZEL_USB_RECIPIENT_INTERFACE, VENDOR_GET_SERIAL_NUMBER, 0, dfuInterface_, nullptr,
                                    size, *buffer, &bytes);
    if (result != 0) {
        (*buffer)[0] = 0;
        gLogger.Log(LOG_ERROR, "DfuDevice::VendorGetSerialNumber: st: 0x%08X\n", result);
        return ZELUFWDL_REQUEST_FAILED;
    }
    (*buffer)[std::min<uint32_t>(bytes, size - 1u)] = 0;
    return 0;
}

// Waits for the time the device asked for and takes it off the polling budget; false tells the
// caller to stop polling. The minimum cost makes a device that reports a timeout of 0 use up the
// budget as well, so polling cannot go on for ever. With a budget of 1000 and a cost of 400, two
// waits leave 200 and the third call is refused without waiting.
bool DfuDevice::SpendPollTimeout()
{
    const uint32_t cost = std::max(pollTimeout_, kMinPollCostMs);
    if (pollingBudget_ <= cost)
        return false;
    // A stop request during the pause also gives false, so stopped_ records which of the two
    // reasons it was.
    if (PauseUnlessStopped(cost)) {
        stopped_ = true;
        return false;
    }
    pollingBudget_ -= cost;
    return true;
}

// Takes the device's own transfer size, capped at kMaxBlockSize. A size of 0 is refused, because a
// download cut into blocks of no bytes would never advance.
uint32_t DfuDevice::DownloadBlockSize(uint32_t* size)
{
    *size = std::min<uint32_t>(transferSize_, kMaxBlockSize);
    if (*size == 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::DownloadBlockSize: wTransferSize is 0, the device takes no download.\n");
        return ZELUFWDL_INVALID_DEVICE_DATA;
    }
    return 0;
}

// Brings the device to dfuIDLE from whatever state it is in. Each round asks for the state, takes
// one step and asks again, so no step is assumed to have worked. A device in appIDLE that does not
// detach by itself goes through detach, then appDETACH with a port cycle and a re-open, and then
// dfuIDLE, which takes three rounds. The limits on rounds and clear requests end the loop for a
// device that keeps moving between states.
uint32_t DfuDevice::SwitchDeviceToDfu(uint8_t* state)
{
    bool detached = false;
    uint32_t clears = 0;
    for (uint32_t round = 0; round < kMaxSwitchRounds; ++round) {
        uint8_t current = DFU_STATE_APP_IDLE;
        if (const uint32_t result = DfuGetStatus(); result != 0) {
            // Before the detach a failed status request is taken for appIDLE, as runtime firmware
            // may not answer DFU requests. After it the device should be in its DFU firmware, so
            // the same failure is an error.
            if (detached) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: DfuGetStatus failed with 0x%08X\n", result);
                return result;
            }
            gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: DfuGetStatus returned 0x%08X. appIDLE assumed.\n",
                        result);
        } else {
            current = status_[4];
        }
        if (state)
            *state = current;
        bool reopen = false;
        switch (current) {
        case DFU_STATE_APP_IDLE:
            gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: appIDLE state detected.\n");
            // A second appIDLE means that the detach had no effect; detaching again would only
            // repeat it.
            if (detached) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: Reentered appIDLE after detach. Device doesn't "
                                       "enter DFU mode.\n");
                return ZELUFWDL_OPERATION_FAILED;
            }
            if (const uint32_t result = DetachDevice(); result != 0) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: DetachDevice failed with 0x%08X\n", result);
                return ZELUFWDL_REQUEST_FAILED;
            }
            detached = true;
            // With the bitWillDetach attribute the device leaves the bus by itself, so it is
            // re-opened at once. Without it the next round should find appDETACH, where the port
            // is cycled instead.
            reopen = (dfuAttributes_ & DFU_DESC_bitWillDetach) != 0;
            break;
        case DFU_STATE_APP_DETACH:
            if (!(dfuAttributes_ & DFU_DESC_bitWillDetach)) {
                gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: appDETATCH state detected.\n");
                if (const uint32_t result = CyclePort(); result != 0) {
                    gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: CyclePort failed with 0x%08X\n", result);
                    return ZELUFWDL_REQUEST_FAILED;
                }
            }
            reopen = true;
            break;
        case DFU_STATE_DFU_IDLE:
            gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: dfuIDLE state detected.\n");
            return 0;
        case DFU_STATE_DNLOAD_IDLE:
            // A download that ended half-way: abort it, then the device is in dfuIDLE.
            gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: dfuDNLOAD_IDLE state detected.\n");
            if (const uint32_t result = DfuAbort(); result != 0) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: DfuAbort failed with 0x%08X\n", result);
                return ZELUFWDL_REQUEST_FAILED;
            }
            break;
        case DFU_STATE_ERROR:
            gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceToDfu: dfuERROR state detected.\n");
            // Counted before the comparison, so exactly kMaxClearStatusAttempts requests are sent,
            // and the next dfuERROR ends the attempt.
            if (++clears > kMaxClearStatusAttempts) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: dfuERROR persists after %u clear-status "
                                       "requests.\n",
                            kMaxClearStatusAttempts);
                return ZELUFWDL_OPERATION_FAILED;
            }
            if (const uint32_t result = DfuClrStatus(); result != 0) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: DfuClrStatus failed with 0x%08X\n", result);
                return ZELUFWDL_REQUEST_FAILED;
            }
            break;
        default:
            gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: unexpected DFU state %u-%s.\n", current,
                        DfuStateName(current));
            return ZELUFWDL_UNEXPECTED_DFU_STATE;
        }
        if (reopen) {
            // The old handle does not survive the device's return to the bus. The re-open also
            // reads the descriptors again, so the next status request uses the interface number of
            // the firmware now running.
            if (const uint32_t result = CloseAndReopen(true, timeouts_[ZELUFWDL_TIMEOUT_REOPEN]); result != 0) {
                gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: CloseAndReopen device failed with 0x%08X\n",
                            result);
                return result;
            }
        }
    }
    gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceToDfu: Device doesn't enter DFU mode after %u status requests.\n",
                kMaxSwitchRounds);
    return ZELUFWDL_OPERATION_FAILED;
}

// Restarts the device and checks that its runtime firmware came up. `state` is written only once
// the device has been re-opened, so on an earlier failure it still holds what the caller had in
// it.
uint32_t DfuDevice::SwitchDeviceBackFromDfu(uint8_t* state)
{
    // A failed port cycle is only logged: the re-open and the status that follow decide whether
    // the device came back.
    if (const uint32_t result = CyclePort(); result != 0)
        gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceBackFromDfu: CyclePort returned with 0x%08X\n", result);
    if (const uint32_t result = CloseAndReopen(true, timeouts_[ZELUFWDL_TIMEOUT_REOPEN]); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceBackFromDfu: CloseAndReopen device failed with 0x%08X\n",
                    result);
        return result;
    }
    uint8_t current = DFU_STATE_APP_IDLE;
    // As before a detach, no answer is taken for appIDLE and so counts as success, since runtime
    // firmware need not support the request.
    if (const uint32_t result = DfuGetStatus(); result != 0)
        gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceBackFromDfu: DfuGetStatus returned 0x%08X after final reset.\n",
                    result);
    else
        current = status_[4];
    if (state)
        *state = current;
    if (current == DFU_STATE_APP_IDLE) {
        gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceBackFromDfu: Succeeded.\n");
        return 0;
    }
    // The device came back still in DFU mode and reports an error, so its runtime firmware did not
    // start. This gets a code other than that of an unexpected state.
    if (current == DFU_STATE_ERROR) {
        gLogger.Log(LOG_INFO, "DfuDevice::SwitchDeviceBackFromDfu: Firmware could not be started.\n");
        return ZELUFWDL_OPERATION_FAILED;
    }
    gLogger.Log(LOG_ERROR, "DfuDevice::SwitchDeviceBackFromDfu: Invalid DFU state %s after reset.\n",
                DfuStateName(current));
    return ZELUFWDL_UNEXPECTED_DFU_STATE;
}

uint32_t DfuDevice::SetSerialNumber(const char* text)
{
    gLogger.Log(LOG_INFO, "DfuDevice::SetSerialNumber( %s )...\n", text ? text : "NULL");
    return SerialNumberOperation("SetSerialNumber", true, text, nullptr, 0);
}

uint32_t DfuDevice::GetSerialNumber(char** buffer, uint16_t size)
{
    gLogger.Log(LOG_INFO, "DfuDevice::GetSerialNumber( %p )...\n", static_cast<void*>(buffer));
    return SerialNumberOperation("GetSerialNumber", false, nullptr, buffer, size);
}

// Does the work for both reading and writing the serial number; `write` selects which of `text`
// and `buffer` is used. Everything that can be refused is checked before the device is touched,
// because the switch to DFU mode interrupts its normal work. A running download is refused as
// well, since it uses the same device and the same DFU state.
uint32_t DfuDevice::SerialNumberOperation(const char* name, bool write, const char* text, char** buffer,
                                          uint16_t size)
{
    if (!IsOpen()) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: device not open\n", name);
        return ZELUFWDL_NO_OPEN_DEVICE;
    }
    if (write ? !text : !buffer) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: SerialNumber is NULL\n", name);
        return ZELUFWDL_INVALID_PARAMETER;
    }
    if (IsRunning()) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: a download is currently running.\n", name);
        return ZELUFWDL_DOWNLOAD_IN_PROGRESS;
    }
    // One request carries the whole text; a longer one would be cut at 64 KiB without a word.
    if (write && strnlen(text, kMaxSerialNumberLength + 1) > kMaxSerialNumberLength) {
        gLogger.Log(LOG_ERROR, "DfuDevice::SetSerialNumber: SerialNumber is longer than %u characters.\n",
                    static_cast<uint32_t>(kMaxSerialNumberLength));
        return ZELUFWDL_INVALID_PARAMETER;
    }
    // Tracking starts before the first switch and ends after the last, so it covers the re-opens
    // in both directions.
    if (const uint32_t result = StartPnPTracking(); result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: StartPnPTracking failed with 0x%08X.\n", name, result);
        return result;
    }
    uint8_t state = 0;
    uint32_t result = SwitchDeviceToDfu(&state);
    // Each step runs only if the one before it gave 0, and the first failing code is the one
    // returned. The switch back is therefore tried only after the vendor request succeeded; when
    // that request fails, the device is left in DFU mode.
    if (result != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: SwitchDeviceToDfu failed with 0x%08X\n", name, result);
    } else if ((result = write ? VendorSetSerialNumber(text) : VendorGetSerialNumber(buffer, size)) != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: %s failed with 0x%08X\n", name,
                    write ? "VendorSetSerialNumber" : "VendorGetSerialNumber", result);
    } else if ((result = SwitchDeviceBackFromDfu(&state)) != 0) {
        gLogger.Log(LOG_ERROR, "DfuDevice::%s: SwitchDeviceBackFromDfu failed with 0x%08X\n", name, result);
    }
    // A re-open that failed has closed the object and ended the tracking with it.
    if (IsTracking())
        StopPnPTracking();
    // The result of ending the tracking is not looked at, so it cannot hide the outcome of the
    // operation.
    return result;
}

}  // namespace quel_fwdl
