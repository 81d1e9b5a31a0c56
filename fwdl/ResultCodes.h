// The library's result codes: 0 is success; the exports and the download status use the same
// numbers.
#pragma once

#include <cstdint>

// Callers see these numbers through the exports, so a value must stay as it is once in use.
inline constexpr uint32_t ZELUFWDL_SUCCESS = 0;
// TThread gives this when a thread already runs, cannot be created, or is not there to stop.
inline constexpr uint32_t ZELUFWDL_INTERNAL_ERROR = 1;
inline constexpr uint32_t ZELUFWDL_INVALID_PARAMETER = 2;
inline constexpr uint32_t ZELUFWDL_FILE_OPEN_FAILED = 3;
inline constexpr uint32_t ZELUFWDL_FILE_READ_FAILED = 4;
inline constexpr uint32_t ZELUFWDL_INVALID_FILE_FORMAT = 5;
inline constexpr uint32_t ZELUFWDL_HEADER_CRC_ERROR = 6;
// The numbering has gaps, here 7 to 9, which is why each code is written out instead of counted
// up.
inline constexpr uint32_t ZELUFWDL_ENUMERATION_FAILED = 10;
inline constexpr uint32_t ZELUFWDL_INVALID_DEVICE_INDEX = 13;
inline constexpr uint32_t ZELUFWDL_OPEN_FAILED = 14;
inline constexpr uint32_t ZELUFWDL_NO_OPEN_DEVICE = 15;
inline constexpr uint32_t ZELUFWDL_DEVICE_ALREADY_OPEN = 16;
inline constexpr uint32_t ZELUFWDL_DEVICE_READ_FAILED = 18;
inline constexpr uint32_t ZELUFWDL_REQUEST_FAILED = 19;
inline constexpr uint32_t ZELUFWDL_LOGGING_FAILED = 23;
inline constexpr uint32_t ZELUFWDL_REOPEN_TIMEOUT = 24;
inline constexpr uint32_t ZELUFWDL_POLL_TIMEOUT = 26;
inline constexpr uint32_t ZELUFWDL_MANIFESTATION_TIMEOUT = 27;
inline constexpr uint32_t ZELUFWDL_INVALID_TIMEOUT_INDEX = 28;
inline constexpr uint32_t ZELUFWDL_OPERATION_FAILED = 31;
inline constexpr uint32_t ZELUFWDL_DOWNLOAD_IN_PROGRESS = 35;
inline constexpr uint32_t ZELUFWDL_STATUS_IN_PROGRESS = 36;
inline constexpr uint32_t ZELUFWDL_DOWNLOAD_NOT_SUPPORTED = 45;
inline constexpr uint32_t ZELUFWDL_UNEXPECTED_DFU_STATE = 46;
inline constexpr uint32_t ZELUFWDL_INVALID_DEVICE_DATA = 47;
inline constexpr uint32_t ZELUFWDL_DFU_SUFFIX_CRC_ERROR = 48;

// Time-out indexes and their defaults in milliseconds.
inline constexpr int ZELUFWDL_TIMEOUT_REOPEN = 0;
inline constexpr int ZELUFWDL_TIMEOUT_DOWNLOAD_POLL = 1;
inline constexpr int ZELUFWDL_TIMEOUT_MANIFESTATION = 2;
// Valid indexes are 0 to 2. A new index needs a higher count and its own default below, since an
// array element left out would be 0 milliseconds.
inline constexpr uint32_t ZELUFWDL_TIMEOUT_COUNT = 3;
// In index order: 60 seconds to reopen, 1 second for a download poll, 70 seconds for
// manifestation.
inline constexpr uint32_t ZELUFWDL_DEFAULT_TIMEOUTS_MS[ZELUFWDL_TIMEOUT_COUNT] = {60000, 1000, 70000};
