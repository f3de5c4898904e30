// RTC driver: four software timers on the real-time counter
// (32768 Hz / 8 = 4096 ticks per second, 24-bit counter).
#pragma once
#include <stdbool.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t RTCDRV_TimerID_t;
typedef void (*RTCDRV_Callback_t)(RTCDRV_TimerID_t id, void *user);

typedef enum {
  rtcdrvTimerTypeOneshot = 0,
  rtcdrvTimerTypePeriodic = 1,
} RTCDRV_TimerType_t;

#define ECODE_EMDRV_RTCDRV_OK 0x00000000UL
#define ECODE_EMDRV_RTCDRV_ALL_TIMERS_USED 0x00003001UL
#define ECODE_EMDRV_RTCDRV_ILLEGAL_TIMER_ID 0x00003002UL
#define ECODE_EMDRV_RTCDRV_TIMER_NOT_ALLOCATED 0x00003003UL
#define ECODE_EMDRV_RTCDRV_PARAM_ERROR 0x00003004UL
#define ECODE_EMDRV_RTCDRV_TIMER_NOT_RUNNING 0x00003005UL

#define EMDRV_RTCDRV_NUM_TIMERS 4

typedef uint32_t Ecode_t;

Ecode_t RTCDRV_Init(void);
Ecode_t RTCDRV_AllocateTimer(RTCDRV_TimerID_t *id);
Ecode_t RTCDRV_FreeTimer(RTCDRV_TimerID_t id);
Ecode_t RTCDRV_StartTimer(RTCDRV_TimerID_t id, RTCDRV_TimerType_t type, uint32_t timeout,
                          RTCDRV_Callback_t callback, void *user);
Ecode_t RTCDRV_StopTimer(RTCDRV_TimerID_t id);
Ecode_t RTCDRV_IsRunning(RTCDRV_TimerID_t id, bool *isRunning);
Ecode_t RTCDRV_Delay(uint32_t ms);
// The RTC's running count since RTCDRV_Init, in ticks, modulo 2^32 (it
// wraps after about 12 days); 0 before RTCDRV_Init. The difference of two
// readings is the time between them for any span below the wrap.
uint32_t RTCDRV_GetWallClockTicks32(void);
// A time in ticks, rounded as the timers round their time-outs.
uint32_t RTCDRV_MsecsToTicks(uint32_t ms);
void RTC_IRQHandler(void);

#ifdef __cplusplus
}
#endif
