// The few IOKit and CoreFoundation calls that the macOS programs make: the
// serial-device listing, and the power assertion that keeps the machine
// awake during a load. On a Mac with an SDK its own headers are used. The
// cross-build on Linux has none, so the declarations below stand in for
// them, written from Apple's documentation; only the first build on a Mac
// checks them against the real headers, and the link stubs in
// cmake/macos-frameworks name the same functions.
#pragma once

#if __has_include(<IOKit/IOKitLib.h>) && __has_include(<CoreFoundation/CoreFoundation.h>)
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/IOKitLib.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#include <IOKit/serial/IOSerialKeys.h>
#include <IOKit/usb/USBSpec.h>
#else
#include <cstdint>
#include <mach/kern_return.h> // kern_return_t, KERN_SUCCESS
#include <mach/port.h>        // mach_port_t, MACH_PORT_NULL

extern "C" {

// CoreFoundation
using Boolean = unsigned char;
using CFIndex = long;
using CFTypeID = unsigned long;
using CFStringEncoding = uint32_t;
using CFTypeRef = const void*;
using CFAllocatorRef = const struct __CFAllocator*;
using CFStringRef = const struct __CFString*;
using CFNumberRef = const struct __CFNumber*;
using CFDictionaryRef = const struct __CFDictionary*;
using CFMutableDictionaryRef = struct __CFDictionary*;
using CFNumberType = CFIndex;

constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;
constexpr CFNumberType kCFNumberSInt32Type = 3;

extern const CFAllocatorRef kCFAllocatorDefault;
void CFRelease(CFTypeRef object);
CFTypeID CFGetTypeID(CFTypeRef object);
CFTypeID CFStringGetTypeID(void);
CFTypeID CFNumberGetTypeID(void);
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text, CFStringEncoding encoding);
Boolean CFStringGetCString(CFStringRef text, char* buffer, CFIndex size, CFStringEncoding encoding);
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// IOKit
using IOOptionBits = uint32_t;
using io_object_t = mach_port_t;
using io_iterator_t = io_object_t;
using io_service_t = io_object_t;
using io_registry_entry_t = io_object_t;
using io_name_t = char[128];

constexpr IOOptionBits kIORegistryIterateRecursively = 0x00000001;
constexpr IOOptionBits kIORegistryIterateParents = 0x00000002;
#define kIOServicePlane "IOService"
#define kIOSerialBSDServiceValue "IOSerialBSDClient"
#define kIOCalloutDeviceKey "IOCalloutDevice"
#define kIODialinDeviceKey "IODialinDevice"
#define kIOTTYDeviceKey "IOTTYDevice"
#define kUSBVendorID "idVendor"
#define kUSBProductID "idProduct"
#define kUSBSerialNumberString "USB Serial Number"
#define kUSBProductString "USB Product Name"

// MACH_PORT_NULL as the main port asks for the default one.
CFMutableDictionaryRef IOServiceMatching(const char* name);
kern_return_t IOServiceGetMatchingServices(mach_port_t main_port, CFDictionaryRef matching,
                                           io_iterator_t* existing);
io_object_t IOIteratorNext(io_iterator_t iterator);
kern_return_t IOObjectRelease(io_object_t object);
Boolean IOObjectConformsTo(io_object_t object, const io_name_t class_name);
kern_return_t IORegistryEntryGetName(io_registry_entry_t entry, io_name_t name);
kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry, const io_name_t plane,
                                            io_registry_entry_t* parent);
CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry, CFStringRef key, CFAllocatorRef allocator,
                                          IOOptionBits options);
CFTypeRef IORegistryEntrySearchCFProperty(io_registry_entry_t entry, const io_name_t plane, CFStringRef key,
                                          CFAllocatorRef allocator, IOOptionBits options);

// Power management. The assertion types are CFStrings whose text is the
// type's name ("PreventUserIdleSystemSleep").
using IOPMAssertionID = uint32_t;
using IOPMAssertionLevel = uint32_t;
constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
kern_return_t IOPMAssertionCreateWithName(CFStringRef type, IOPMAssertionLevel level, CFStringRef name,
                                          IOPMAssertionID* id);
kern_return_t IOPMAssertionRelease(IOPMAssertionID id);
}
#endif
