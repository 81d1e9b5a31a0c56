// Property requests as Kernel Streaming carries them (part of ks.h): IOCTL_KS_PROPERTY on a filter's
// or a pin's file, the request records, the description that basic support returns, and the class driver's
// own property sets that answer from the filter descriptor.
//
// A request is METHOD_NEITHER: the input buffer holds the property (KSPROPERTY, or KSP_PIN /
// KSP_NODE that begin with it), the output buffer the value. The class driver probes and copies
// both, finds the set and item (the filter's automation table first, then its own sets; on a pin's
// file the pin's table, then the class driver's pin sets; with KSPROPERTY_TYPE_TOPOLOGY the node
// automation tables), checks the sizes the item asks for and calls
// the item's handler with the copies:
//   GET           output shorter than MinData: none at all gives STATUS_BUFFER_OVERFLOW with the
//                 size in Information (a size query), a short one STATUS_BUFFER_TOO_SMALL. A
//                 variable-sized item (MinData 0) answers size queries itself the same way. On
//                 success the handler's Information bytes (at most the output) reach the caller.
//   SET           the value (output buffer) of at least MinData bytes, else STATUS_BUFFER_TOO_SMALL.
//   BASICSUPPORT  the item's support handler, or the class driver's answer: 4 bytes give the
//                 access flags, a KSPROPERTY_DESCRIPTION its header (DescriptionSize = the whole
//                 description), a buffer of DescriptionSize the header with every members list
//                 (header and members); none gives the size with STATUS_BUFFER_OVERFLOW, any other
//                 length STATUS_BUFFER_TOO_SMALL.
//   SETSUPPORT    success when the set exists.
// Refusals: input shorter than KSPROPERTY, than the request record (KSP_NODE for a node) or than
// the item's MinProperty: STATUS_INVALID_BUFFER_SIZE; an unknown set STATUS_PROPSET_NOT_FOUND, an
// unknown item STATUS_NOT_FOUND; a type the item has no handler for or a node id past the filter's
// nodes STATUS_INVALID_DEVICE_REQUEST; no type or several, or another type, STATUS_INVALID_PARAMETER;
// a user buffer outside the caller's memory STATUS_ACCESS_VIOLATION; another control code
// STATUS_INVALID_DEVICE_REQUEST. Requests are served one at a time under the device mutex.
#pragma once

#define IOCTL_KS_PROPERTY CTL_CODE(FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS)

#define KSPROPERTY_TYPE_GET 0x00000001
#define KSPROPERTY_TYPE_SET 0x00000002
#define KSPROPERTY_TYPE_SETSUPPORT 0x00000100
#define KSPROPERTY_TYPE_BASICSUPPORT 0x00000200
#define KSPROPERTY_TYPE_RELATIONS 0x00000400
#define KSPROPERTY_TYPE_TOPOLOGY 0x10000000

// A node property request: the property and the node it addresses.
typedef struct _KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
} KSP_NODE, *PKSP_NODE;
static_assert(sizeof(KSP_NODE) == 32, "KSP_NODE is 32 bytes");
static_assert(sizeof(KSP_PIN) == 32, "KSP_PIN is 32 bytes");

// ---- values and their description (basic support) ----

#define KSPROPERTY_MEMBER_RANGES 0x00000001
#define KSPROPERTY_MEMBER_STEPPEDRANGES 0x00000002
#define KSPROPERTY_MEMBER_VALUES 0x00000003

typedef struct _KSPROPERTY_MEMBERSHEADER {
    ULONG MembersFlags;
    ULONG MembersSize;  // bytes of one member
    ULONG MembersCount;
    ULONG Flags;
} KSPROPERTY_MEMBERSHEADER, *PKSPROPERTY_MEMBERSHEADER;
static_assert(sizeof(KSPROPERTY_MEMBERSHEADER) == 16, "KSPROPERTY_MEMBERSHEADER is 16 bytes");

typedef struct _KSPROPERTY_MEMBERSLIST {
    KSPROPERTY_MEMBERSHEADER MembersHeader;
    const VOID* Members;
} KSPROPERTY_MEMBERSLIST, *PKSPROPERTY_MEMBERSLIST;

struct _KSPROPERTY_VALUES {
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    const KSPROPERTY_MEMBERSLIST* MembersList;
};

typedef struct _KSPROPERTY_BOUNDS_LONG {
    LONG SignedMinimum;
    LONG SignedMaximum;
} KSPROPERTY_BOUNDS_LONG, *PKSPROPERTY_BOUNDS_LONG;

typedef struct _KSPROPERTY_STEPPING_LONG {
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
} KSPROPERTY_STEPPING_LONG, *PKSPROPERTY_STEPPING_LONG;
static_assert(sizeof(KSPROPERTY_STEPPING_LONG) == 16, "KSPROPERTY_STEPPING_LONG is 16 bytes");

typedef struct _KSPROPERTY_DESCRIPTION {
    ULONG AccessFlags;      // KSPROPERTY_TYPE_GET and _SET as the item has handlers
    ULONG DescriptionSize;  // this header and every members list after it
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
} KSPROPERTY_DESCRIPTION, *PKSPROPERTY_DESCRIPTION;
static_assert(sizeof(KSPROPERTY_DESCRIPTION) == 40, "KSPROPERTY_DESCRIPTION is 40 bytes");

// {97E99BA0-BDEA-11CF-A5D6-28DB04C10000}: the value types of properties (variant type ids).
inline constexpr GUID KSPROPTYPESETID_General = {0x97e99ba0, 0xbdea, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
#define KSPROPTYPE_I4 3         // VT_I4
#define KSPROPTYPE_ILLEGAL 0xFFFF  // VT_ILLEGAL: the item states no type

// ---- the class driver's pin and topology sets (answered from the filter descriptor) ----

// {8C134960-51AD-11CF-878A-94F801C10000}
inline constexpr GUID KSPROPSETID_Pin = {0x8c134960, 0x51ad, 0x11cf, {0x87, 0x8a, 0x94, 0xf8, 0x01, 0xc1, 0x00, 0x00}};
typedef enum {
    KSPROPERTY_PIN_CINSTANCES,
    KSPROPERTY_PIN_CTYPES,
    KSPROPERTY_PIN_DATAFLOW,
    KSPROPERTY_PIN_DATARANGES,
    KSPROPERTY_PIN_DATAINTERSECTION,
    KSPROPERTY_PIN_INTERFACES,
    KSPROPERTY_PIN_MEDIUMS,
    KSPROPERTY_PIN_COMMUNICATION,
    KSPROPERTY_PIN_GLOBALCINSTANCES,
    KSPROPERTY_PIN_NECESSARYINSTANCES,
    KSPROPERTY_PIN_PHYSICALCONNECTION,
    KSPROPERTY_PIN_CATEGORY,
    KSPROPERTY_PIN_NAME,
    KSPROPERTY_PIN_CONSTRAINEDDATARANGES,
    KSPROPERTY_PIN_PROPOSEDATAFORMAT,
} KSPROPERTY_PIN;

typedef struct _KSPIN_CINSTANCES {
    ULONG PossibleCount;
    ULONG CurrentCount;
} KSPIN_CINSTANCES, *PKSPIN_CINSTANCES;

// What a pin without interfaces or mediums of its own reports: standard streaming, any medium.
// {4747B320-62CE-11CF-A5D6-28DB04C10000}
inline constexpr GUID KSMEDIUMSETID_Standard = {0x4747b320, 0x62ce, 0x11cf, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
#define KSMEDIUM_TYPE_ANYINSTANCE 0

// {720D4AC0-7533-11D0-A5D6-28DB04C10000}
inline constexpr GUID KSPROPSETID_Topology = {0x720d4ac0, 0x7533, 0x11d0, {0xa5, 0xd6, 0x28, 0xdb, 0x04, 0xc1, 0x00, 0x00}};
typedef enum {
    KSPROPERTY_TOPOLOGY_CATEGORIES,
    KSPROPERTY_TOPOLOGY_NODES,
    KSPROPERTY_TOPOLOGY_CONNECTIONS,
    KSPROPERTY_TOPOLOGY_NAME,
} KSPROPERTY_TOPOLOGY;

// Lists (data ranges, interfaces, categories, nodes, connections) come as a KSMULTIPLE_ITEM whose
// Size counts itself, then Count items; each data range starts on an 8-byte boundary.
#define KS_LIST_ALIGNMENT 8

// The names of pins, nodes and categories: the "Name" value under the registry key
// MediaCategories\{guid} of the machine's Control key, where the system's setup wrote them.
#define KS_MEDIA_CATEGORIES_KEY u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\MediaCategories"

// The pin a request was sent on (null for a filter's request); KsGetFilterFromIrp gives a pin's
// request its parent filter.
PKSPIN KsGetPinFromIrp(PIRP Irp);
