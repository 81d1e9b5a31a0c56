// Numbers that the wire carries: descriptor types, request codes, UAC2, USB-MIDI and DFU codes.
#pragma once

#include <cstdint>

namespace devsim::usb {

// bmRequestType
constexpr uint8_t kDirectionIn = 0x80;
constexpr uint8_t kTypeMask = 0x60;
constexpr uint8_t kTypeStandard = 0x00;
constexpr uint8_t kTypeClass = 0x20;
constexpr uint8_t kTypeVendor = 0x40;
constexpr uint8_t kRecipientMask = 0x1F;
constexpr uint8_t kRecipientDevice = 0;
constexpr uint8_t kRecipientInterface = 1;
constexpr uint8_t kRecipientEndpoint = 2;
constexpr uint8_t kRecipientOther = 3;

// Standard requests
constexpr uint8_t kGetStatus = 0;
constexpr uint8_t kClearFeature = 1;
constexpr uint8_t kSetFeature = 3;
constexpr uint8_t kSetAddress = 5;
constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kSetDescriptor = 7;
constexpr uint8_t kGetConfiguration = 8;
constexpr uint8_t kSetConfiguration = 9;
constexpr uint8_t kGetInterface = 10;
constexpr uint8_t kSetInterface = 11;
constexpr uint8_t kSynchFrame = 12;

// Descriptor types
constexpr uint8_t kDescDevice = 1;
constexpr uint8_t kDescConfiguration = 2;
constexpr uint8_t kDescString = 3;
constexpr uint8_t kDescInterface = 4;
constexpr uint8_t kDescEndpoint = 5;
constexpr uint8_t kDescDeviceQualifier = 6;
constexpr uint8_t kDescOtherSpeedConfiguration = 7;
constexpr uint8_t kDescInterfaceAssociation = 0x0B;
constexpr uint8_t kDescDfuFunctional = 0x21;
constexpr uint8_t kDescCsInterface = 0x24;
constexpr uint8_t kDescCsEndpoint = 0x25;
constexpr uint8_t kDescVendorPadding = 0xFF;

constexpr uint8_t kDeviceDescriptorLength = 18;
constexpr uint8_t kQualifierLength = 10;
constexpr uint8_t kConfigurationHeaderLength = 9;
constexpr uint8_t kInterfaceLength = 9;
constexpr uint8_t kEndpointLength = 7;
constexpr uint8_t kAudioEndpointLength = 9;  // bulk endpoints of a MIDI streaming interface carry bRefresh, bSynchAddress

// Feature selectors
constexpr uint16_t kFeatureEndpointHalt = 0;

// Endpoint attributes
constexpr uint8_t kEndpointBulk = 0x02;
constexpr uint8_t kEndpointIsoAsync = 0x05;
constexpr uint8_t kEndpointIsoImplicitFeedback = 0x25;

// Interface classes
constexpr uint8_t kClassAudio = 1;
constexpr uint8_t kSubclassAudioControl = 1;
constexpr uint8_t kSubclassAudioStreaming = 2;
constexpr uint8_t kSubclassMidiStreaming = 3;
constexpr uint8_t kProtocolUac2 = 0x20;
constexpr uint8_t kClassApplication = 0xFE;
constexpr uint8_t kSubclassDfu = 1;
constexpr uint8_t kClassMisc = 0xEF;  // device class that announces interface associations

}  // namespace devsim::usb

namespace devsim::uac2 {

// Class-specific audio-control descriptor subtypes
constexpr uint8_t kHeader = 0x01;
constexpr uint8_t kInputTerminal = 0x02;
constexpr uint8_t kOutputTerminal = 0x03;
constexpr uint8_t kFeatureUnit = 0x06;
constexpr uint8_t kClockSource = 0x0A;
constexpr uint8_t kClockSelector = 0x0B;
// Class-specific audio-streaming descriptor subtypes
constexpr uint8_t kAsGeneral = 0x01;
constexpr uint8_t kFormatType = 0x02;
constexpr uint8_t kVendorCluster = 0xF0;  // the device's own channel-cluster descriptor
constexpr uint8_t kEpGeneral = 0x01;

constexpr uint16_t kAdcVersion = 0x0200;
constexpr uint8_t kCategoryIoBox = 0x08;
constexpr uint8_t kFormatTypeI = 1;
constexpr uint32_t kFormatPcm = 1;

// Requests
constexpr uint8_t kCur = 1;
constexpr uint8_t kRange = 2;
// Control selectors
constexpr uint8_t kCsSamFreq = 1;
constexpr uint8_t kCsClockValid = 2;
constexpr uint8_t kCxClockSelector = 1;
constexpr uint8_t kFuMute = 1;
constexpr uint8_t kFuVolume = 2;

// Terminal types
constexpr uint16_t kTerminalUsbStreaming = 0x0101;
constexpr uint16_t kTerminalLineConnector = 0x0603;
constexpr uint16_t kTerminalSpdif = 0x0605;

// Clock source bmAttributes
constexpr uint8_t kClockExternal = 0x00;
constexpr uint8_t kClockInternalProgrammable = 0x03;

// Volume 0x8000 stands for silence (minus infinity) and is always accepted.
constexpr int16_t kVolumeSilence = INT16_MIN;

}  // namespace devsim::uac2

namespace devsim::usbmidi {

constexpr uint8_t kMsHeader = 0x01;
constexpr uint8_t kMidiInJack = 0x02;
constexpr uint8_t kMidiOutJack = 0x03;
constexpr uint8_t kMsGeneral = 0x01;
constexpr uint8_t kJackEmbedded = 0x01;
constexpr uint8_t kJackExternal = 0x02;
constexpr uint16_t kMscVersion = 0x0100;

}  // namespace devsim::usbmidi

namespace devsim::dfu {

constexpr uint8_t kDetach = 0;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kClrStatus = 4;
constexpr uint8_t kGetState = 5;
constexpr uint8_t kAbort = 6;

// The device's own vendor requests around firmware download.
constexpr uint8_t kVendorDetach = 0x80;
constexpr uint8_t kVendorSetSerialNumber = 0x83;
constexpr uint8_t kVendorGetSerialNumber = 0x84;

constexpr uint8_t kStateAppIdle = 0;
constexpr uint8_t kStateAppDetach = 1;
constexpr uint8_t kStateDfuIdle = 2;
constexpr uint8_t kStateDnloadSync = 3;
constexpr uint8_t kStateDnBusy = 4;
constexpr uint8_t kStateDnloadIdle = 5;
constexpr uint8_t kStateManifestSync = 6;
constexpr uint8_t kStateManifest = 7;
constexpr uint8_t kStateManifestWaitReset = 8;
constexpr uint8_t kStateError = 10;
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusErrAddress = 0x08;   // a block out of sequence
constexpr uint8_t kStatusErrNotDone = 0x09;   // the download ended before any block
constexpr uint8_t kStatusErrFirmware = 0x0A;  // the image failed its check
constexpr uint8_t kStatusErrStalledPkt = 0x0F;
constexpr uint8_t kStatusAnswerLength = 6;

constexpr uint8_t kAttrCanDownload = 0x01;
constexpr uint8_t kAttrManifestationTolerant = 0x04;
constexpr uint8_t kAttrWillDetach = 0x08;

constexpr uint8_t kProtocolRuntime = 1;
constexpr uint8_t kProtocolDfuMode = 2;

}  // namespace devsim::dfu
