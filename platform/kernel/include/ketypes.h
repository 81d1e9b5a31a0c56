// Dispatcher objects of the kernel: events, mutexes, semaphores, timers, DPCs.
// They are plain records so that they can sit inside zero-filled pool objects;
// the machine's scheduler gives them their meaning.
#pragma once

#include "ntdef.h"

#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define HIGH_LEVEL 15

#define KernelMode ((KPROCESSOR_MODE)0)
#define UserMode ((KPROCESSOR_MODE)1)

typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PETHREAD;
typedef struct _KPROCESS* PEPROCESS;
typedef struct _KPROCESS* PKPROCESS;

typedef enum _EVENT_TYPE { NotificationEvent, SynchronizationEvent } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer, SynchronizationTimer } TIMER_TYPE;
typedef enum _WAIT_TYPE { WaitAll, WaitAny } WAIT_TYPE;

typedef enum _KWAIT_REASON {
    Executive = 0,
    UserRequest = 6,
    WrUserRequest = 13,
} KWAIT_REASON;

// Object kinds in DISPATCHER_HEADER::Type.
enum : UCHAR {
    DispatcherNotificationEvent = 0,
    DispatcherSynchronizationEvent = 1,
    DispatcherMutant = 2,
    DispatcherProcess = 3,
    DispatcherSemaphore = 5,
    DispatcherThread = 6,
    DispatcherNotificationTimer = 8,
    DispatcherSynchronizationTimer = 9,
};

typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Inserted;  // timers: in the timer queue
    USHORT Reserved;
    LONG SignalState;
    LIST_ENTRY WaitListHead;  // KWAIT_BLOCKs of the waiting threads
} DISPATCHER_HEADER, *PDISPATCHER_HEADER;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KMUTANT {
    DISPATCHER_HEADER Header;  // SignalState 1 = free, <= 0 = owned (recursion depth 1 - state)
    PVOID OwnerThread;         // the owning machine thread
    ULONG Level;
} KMUTANT, KMUTEX, *PKMUTANT, *PKMUTEX, *PRKMUTEX;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;

struct _KDPC;

// A point on the machine clock at which the scheduler calls Expire (under its lock).
typedef struct _PLATFORM_TIMER_NODE {
    LIST_ENTRY Link;
    LONGLONG Due;  // machine time, 100-ns units
    ULONGLONG Sequence;
    void (*Expire)(struct _PLATFORM_TIMER_NODE* node);
    BOOLEAN Queued;
} PLATFORM_TIMER_NODE, *PPLATFORM_TIMER_NODE;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    PLATFORM_TIMER_NODE Node;
    struct _KDPC* Dpc;
    LONG Period;  // milliseconds, 0 for one-shot
} KTIMER, *PKTIMER, *PRKTIMER;

typedef VOID KDEFERRED_ROUTINE(struct _KDPC* Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                               PVOID SystemArgument2);
typedef KDEFERRED_ROUTINE* PKDEFERRED_ROUTINE;

typedef struct _KDPC {
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID Module;  // the driver image whose routine this is (pool accounting)
    BOOLEAN Inserted;
    LONG TargetProcessor;  // the processor whose DPC queue takes it, or -1: the queuing one
} KDPC, *PKDPC, *PRKDPC;
