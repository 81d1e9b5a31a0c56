// The firmware download library's exported interface: the twelve ZELUFWDL_ functions, their two
// records and the result codes (ResultCodes.h). The records are the same in both widths, byte-packed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ResultCodes.h"
#include "windows.h"

// Major version in the high 16 bits, minor in the low 16 bits: 1.1.
inline constexpr uint32_t ZELUFWDL_API_VERSION = 0x00010001;

inline constexpr size_t ZELUFWDL_SERIAL_NUMBER_UNITS = 256;
inline constexpr size_t ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE = 512;

#pragma pack(push, 1)
typedef struct _ZELUFWDL_DEVICE_INFO {
    uint16_t VendorId;
    uint16_t ProductId;
    WCHAR SerialNumber[ZELUFWDL_SERIAL_NUMBER_UNITS];  // always NUL-terminated
} ZELUFWDL_DEVICE_INFO;

typedef struct _ZELUFWDL_ZLD_FILE_INFO {
    uint32_t HeaderWord;
    uint32_t ModelId;
    uint32_t SoftwareVersion;
    uint32_t HwId;
    char SoftwareDate[12];  // 8 characters of the file, then 4 zero bytes
    char SoftwareTime[12];
    uint8_t VendorId[3];    // most significant byte first
    char InfoText[ZELUFWDL_ZLD_FILE_INFO_TEXT_SIZE];
    uint8_t Reserved;
} ZELUFWDL_ZLD_FILE_INFO;
#pragma pack(pop)

static_assert(sizeof(ZELUFWDL_DEVICE_INFO) == 516);
static_assert(offsetof(ZELUFWDL_DEVICE_INFO, ProductId) == 2);
static_assert(offsetof(ZELUFWDL_DEVICE_INFO, SerialNumber) == 4);
static_assert(sizeof(ZELUFWDL_ZLD_FILE_INFO) == 556);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, ModelId) == 4);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, SoftwareVersion) == 8);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, HwId) == 12);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, SoftwareDate) == 16);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, SoftwareTime) == 28);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, VendorId) == 40);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, InfoText) == 43);
static_assert(offsetof(ZELUFWDL_ZLD_FILE_INFO, Reserved) == 555);

extern "C" {
uint32_t WINAPI ZELUFWDL_GetApiVersion();
uint32_t WINAPI ZELUFWDL_EnableLogging(const char* LogFileName);
uint32_t WINAPI ZELUFWDL_GetZldFileInfo(const char* ZldFileName, ZELUFWDL_ZLD_FILE_INFO* ZldInfo);
uint32_t WINAPI ZELUFWDL_EnumerateDevices(const char* InterfaceGuidStr, unsigned* NumberOfDevices);
uint32_t WINAPI ZELUFWDL_GetDeviceInfo(unsigned DeviceIndex, ZELUFWDL_DEVICE_INFO* DeviceInfo);
uint32_t WINAPI ZELUFWDL_OpenDevice(unsigned DeviceIndex);
uint32_t WINAPI ZELUFWDL_StartDownload(const char* ZldFileName, unsigned Reserved);
uint32_t WINAPI ZELUFWDL_SetTimeout(int TimeoutIndex, unsigned TimeoutMs);
uint32_t WINAPI ZELUFWDL_GetDownloadStatus(unsigned* BytesDownloaded, unsigned* TotalBytes);
uint32_t WINAPI ZELUFWDL_SetSerialNumber(const char* SerialNumber);
uint32_t WINAPI ZELUFWDL_GetSerialNumber(char** SerialNumber, uint16_t SerialNumberBufferSize);
uint32_t WINAPI ZELUFWDL_CloseDevice();
}
