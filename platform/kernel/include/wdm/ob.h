// Object manager: object types, references from handles.
#pragma once

#include "ketypes.h"
#include "ntstatus.h"

// Lets kernel code turn a handle into an object pointer and keep the object alive by counted
// references. The exported type variables are pointers to POBJECT_TYPE, so a caller passes the
// dereferenced value, such as *ExEventObjectType, as the expected type.
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExSemaphoreObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* PsThreadType;
extern POBJECT_TYPE* PsProcessType;

#define DELETE 0x00010000
#define READ_CONTROL 0x00020000
#define SYNCHRONIZE 0x00100000
#define STANDARD_RIGHTS_REQUIRED 0x000F0000
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
// STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | the two event bits: 0x0F0000 + 0x100000 + 0x3 =
// 0x1F0003.
#define EVENT_ALL_ACCESS 0x1F0003
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define GENERIC_ALL 0x10000000

typedef struct _OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
} OBJECT_HANDLE_INFORMATION, *POBJECT_HANDLE_INFORMATION;

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object,
                                   POBJECT_HANDLE_INFORMATION HandleInformation);
// Pairs with ObDereferenceObject, as does a successful ObReferenceObjectByHandle; a missed release
// keeps the object alive.
LONG_PTR ObReferenceObject(PVOID Object);
LONG_PTR ObDereferenceObject(PVOID Object);
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject

NTSTATUS ZwClose(HANDLE Handle);
