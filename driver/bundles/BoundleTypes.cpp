/*
 * Maps a bundle type number to its display name and its registry kind word through one constant
 * table, with "Unknown" for a number that has no row.
 */
#include "bundles/BoundleTypes.h"

namespace quel_usb {

namespace {

struct TypeRow {
    ULONG type;
    const CHAR* name;
    const CHAR* kindWord;
};

// Two types share the name "PCM Stereo"; their kind words differ and keep their registry keys
// apart. Changing a kind word makes existing keys unreachable.
constexpr TypeRow kTypes[] = {
    {ZEL_USB_BUNDLE_TYPE_PCM_MONO, "PCM Mono", "Line1C"},
    {ZEL_USB_BUNDLE_TYPE_PCM_STEREO, "PCM Stereo", "Line2C"},
    {ZEL_USB_BUNDLE_TYPE_PCM_MULTICHANNEL, "PCM MultiChan", "LineMC"},
    {ZEL_USB_BUNDLE_TYPE_SPDIF_TRANSPARENT, "PCM/SPDIF", "SPDIF-TRAN"},
    {ZEL_USB_BUNDLE_TYPE_SPDIF_PCM, "PCM Stereo", "SPDIF-PCM"},
    {ZEL_USB_BUNDLE_TYPE_MIDI, "MIDI", "MIDI"},
};
constexpr const CHAR* kUnknown = "Unknown";

const TypeRow* FindType(ULONG type)
{
    for (const TypeRow& row : kTypes)
        if (row.type == type)
            return &row;
    return nullptr;
}

}  // namespace

const CHAR* BoundleTypeName(ULONG type)
{
    const TypeRow* row = FindType(type);
    return row ? row->name : kUnknown;
}

const CHAR* BoundleKindWord(ULONG type)
{
    const TypeRow* row = FindType(type);
    return row ? row->kindWord : kUnknown;
}

}  // namespace quel_usb
