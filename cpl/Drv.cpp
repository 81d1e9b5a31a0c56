/*
 * Owns the driver records that the pages show and registers the process's CDrv for TheDrv to find.
 * Each reload frees the old array, asks the driver for the ids and reads one newly allocated
 * record per id; the saves send the cached records back in array order. Pointers taken from an
 * array are therefore invalid after its next reload.
 */
#include "Drv.h"

#include <map>
#include <mutex>

#include "RecordBounds.h"

namespace {

// The driver object of each running instance: the program's static, one per process.
std::mutex gInstancesLock;
// Built on first use, so it exists for a CDrv constructed during static initialisation. Callers
// hold gInstancesLock.
std::map<DWORD, CDrv*>& Instances()
{
    static std::map<DWORD, CDrv*> instances;
    return instances;
}

template <class Record>
void FreeAll(CTypedPtrArray<CPtrArray, Record*>& array)
{
    // The array holds bare pointers, so the records must be deleted before RemoveAll forgets them.
    for (INT_PTR i = 0; i < array.GetSize(); ++i)
        delete array[i];
    array.RemoveAll();
}

// Reads one record per id with `read`; failures are skipped and the first one's status returned.
template <class Record, class Read>
uint32_t ReadEach(CTypedPtrArray<CPtrArray, Record*>& array, const uint32_t* ids, uint32_t count, Read read)
{
    uint32_t first = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto* record = new Record{};
        const uint32_t status = read(&ids[i], record);
        if (status != 0) {
            delete record;
            // Statuses 0, 5, 0, 7 leave two records and return 5, so an array index need not match
            // the index in the id list.
            if (first == 0)
                first = status;
            continue;
        }
        array.Add(record);
    }
    return first;
}

// Sends every cached record with `write`, in array order; the first failing status, or 0.
template <class Record, class Write>
uint32_t WriteEach(const CTypedPtrArray<CPtrArray, Record*>& array, Write write)
{
    uint32_t first = 0;
    for (INT_PTR i = 0; i < array.GetSize(); ++i) {
        const uint32_t status = write(array[i]);
        // Later records are still sent after a failure.
        if (first == 0)
            first = status;
    }
    return first;
}

}  // namespace

CDrv& TheDrv()
{
    std::lock_guard<std::mutex> lock(gInstancesLock);
    // Throws std::out_of_range if no CDrv has been constructed in this process.
    return *Instances().at(GetCurrentProcessId());
}

CDrv::CDrv()
{
    std::lock_guard<std::mutex> lock(gInstancesLock);
    Instances()[GetCurrentProcessId()] = this;
}

CDrv::~CDrv()
{
    FreeAll(m_devices);
    FreeAll(m_clockSources);
    FreeAll(m_inputChannels);
    FreeAll(m_outputChannels);
    CloseControlDevice();
    std::lock_guard<std::mutex> lock(gInstancesLock);
    Instances().erase(GetCurrentProcessId());
}

uint32_t CDrv::ReloadDevices()
{
    // Freed before the list is read, so a failure leaves the array empty, not outdated.
    FreeAll(m_devices);
    ZEL_USB_DEVICE_LIST list{};
    if (const uint32_t status = GetDeviceList(&list))
        return status;
    return ReadEach(m_devices, list.DeviceIds, cpl::ListedDevices(list),
                    [this](const uint32_t* id, ZEL_USB_DEVICE_PROPERTIES* record) { return GetDeviceProperties(id, record); });
}

uint32_t CDrv::SaveDevices()
{
    return WriteEach(m_devices, [this](const ZEL_USB_DEVICE_PROPERTIES* record) { return SetDeviceProperties(record); });
}

uint32_t CDrv::ReloadSynchModes()
{
    FreeAll(m_clockSources);
    ZEL_USB_DEVICE_LIST list{};
    if (const uint32_t status = GetDeviceList(&list))
        return status;
    return ReadEach(m_clockSources, list.DeviceIds, cpl::ListedDevices(list),
                    [this](const uint32_t* id, ZEL_USB_DEVICE_SYNCH_MODE_INFO* record) { return GetDeviceSynchMode(id, record); });
}

uint32_t CDrv::SaveSynchModes()
{
    return WriteEach(m_clockSources,
                     [this](const ZEL_USB_DEVICE_SYNCH_MODE_INFO* record) { return SetDeviceSynchMode(record); });
}

uint32_t CDrv::ReloadChannels(CTypedPtrArray<CPtrArray, ZEL_USB_CHANNEL_PROPERTIES*>& array, int direction)
{
    FreeAll(array);
    ZEL_USB_CHANNEL_LISTS lists{};
    if (const uint32_t status = GetChannelList(&lists))
        return status;
    // The id array and the clamped count must come from the same direction.
    const uint32_t* ids = direction == 0 ? lists.InputChannelIds : lists.OutputChannelIds;
    return ReadEach(array, ids, cpl::ListedChannels(lists, direction),
                    [this](const uint32_t* id, ZEL_USB_CHANNEL_PROPERTIES* record) { return GetChannelProperties(id, record); });
}
