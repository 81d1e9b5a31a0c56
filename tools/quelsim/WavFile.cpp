/*
 * Converts between WAV files and one sample vector per channel, using libsndfile for the format
 * work. Both directions go through an interleaved buffer of up to kChunkFrames frames, so the
 * buffer's size does not depend on the file's length. ReadWav checks container, encoding and
 * channel count before it touches the caller's contents. The File handle closes the file on every
 * way out.
 */
#include "WavFile.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>

namespace quelsim {

namespace {

// Lets unique_ptr call sf_close; it skips the deleter for a null pointer, so a failed open closes
// nothing.
struct CloseFile {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using File = std::unique_ptr<SNDFILE, CloseFile>;

// The encodings a user's WAV file may have, and what the file says of them.
struct Encoding {
    int subtype;
    const char* name;
};
constexpr Encoding kEncodings[] = {
    {SF_FORMAT_PCM_16, "16-bit PCM"},   {SF_FORMAT_PCM_24, "24-bit PCM"},     {SF_FORMAT_PCM_32, "32-bit PCM"},
    {SF_FORMAT_FLOAT, "32-bit float"}, {SF_FORMAT_DOUBLE, "64-bit float"},
};

// Frames read or written at a time.
constexpr sf_count_t kChunkFrames = 4096;

}  // namespace

bool ReadWav(const std::string& path, WavContents* contents, std::string* error)
{
    // Zeroed because libsndfile requires format to be 0 when it opens a file for reading.
    SF_INFO info{};
    File file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        *error = std::string("cannot be read: ") + sf_strerror(nullptr);
        return false;
    }
    // WAVEX is WAV with the extensible header, which libsndfile reports as a container of its own.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX) {
        *error = "not a WAV file";
        return false;
    }
    const Encoding* encoding = nullptr;
    for (const Encoding& e : kEncodings)
        if ((info.format & SF_FORMAT_SUBMASK) == e.subtype)
            encoding = &e;
    if (!encoding) {
        *error = "an encoding other than 16-, 24- or 32-bit PCM or float";
        return false;
    }
    if (info.channels < 1) {
        *error = "no channels";
        return false;
    }
    // Float samples scale to the whole integer range, as integer ones are left-justified.
    sf_command(file.get(), SFC_SET_SCALE_FLOAT_INT_READ, nullptr, SF_TRUE);
    const auto count = static_cast<size_t>(info.channels);
    // From here the caller's contents are overwritten, so a file found damaged later leaves them
    // partly filled.
    contents->rate = static_cast<uint32_t>(info.samplerate);
    contents->encoding = encoding->name;
    contents->channels.assign(count, {});
    std::vector<int> chunk(static_cast<size_t>(kChunkFrames) * count);
    for (;;) {
        // Samples arrive interleaved: in stereo, channel 1 of frame 3 is at 3 * 2 + 1 = 7. A
        // 16-bit 0x1234 arrives as 0x12340000.
        const sf_count_t frames = sf_readf_int(file.get(), chunk.data(), kChunkFrames);
        if (frames <= 0)
            break;
        for (sf_count_t f = 0; f < frames; ++f)
            for (size_t c = 0; c < count; ++c)
                contents->channels[c].push_back(chunk[static_cast<size_t>(f) * count + c]);
    }
    // A read error can end the loop just as the end of the file does; only this check tells them
    // apart.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        *error = std::string("damaged: ") + sf_strerror(file.get());
        return false;
    }
    return true;
}

bool WriteWav(const std::string& path, uint32_t rate, const std::vector<std::vector<int32_t>>& channels)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_32;
    File file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file)
        return false;
    // The first channel sets the length; a shorter one is filled up with zeros.
    const size_t frames = channels.empty() ? 0 : channels[0].size();
    const size_t count = channels.size();
    std::vector<int> chunk(static_cast<size_t>(kChunkFrames) * count);
    for (size_t at = 0; at < frames; at += static_cast<size_t>(kChunkFrames)) {
        // The last chunk may be short: 10000 frames go out as 4096, 4096 and 1808.
        const size_t n = std::min(frames - at, static_cast<size_t>(kChunkFrames));
        for (size_t f = 0; f < n; ++f)
            for (size_t c = 0; c < count; ++c)
                chunk[f * count + c] = at + f < channels[c].size() ? channels[c][at + f] : 0;
        if (sf_writef_int(file.get(), chunk.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n))
            return false;
    }
    return true;
}

}  // namespace quelsim
