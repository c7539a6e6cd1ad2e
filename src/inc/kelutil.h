/* Small utilities of the runtime library: the wildcard matcher of LIKE conditions, a millisecond
 * stopwatch and the cutting of trailing blanks. All are reentrant and keep no state between calls. */
#ifndef KELUTIL_H
#define KELUTIL_H

#include "kelos.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stopwatch reading: the time of day in whole seconds and milliseconds (as ZabOS_ftime fills it). */
typedef kelos_timeb ZabUtilTimeVal;

/* 1 when the whole subject n matches the pattern s, else 0 (also when either is null). Bytes
 * compare exactly; '%' and '*' stand for any run of bytes; a run of k '_' or '?' stands for any
 * 0 to k bytes, and for any run at all when a '%' or '*' follows it directly. */
int ZabUTIL_Substring(const char* s, const char* n);

/* Starts the stopwatch: clears t and stores the current reading in it. */
void ZabUTIL_StartTime(ZabUtilTimeVal* t);
/* Seconds since ZabUTIL_StartTime filled t, in whole milliseconds (e.g. 0.002). */
double ZabUTIL_StopTime(const ZabUtilTimeVal* t);

/* Cuts the blanks (' ' only, not tabs) at the end of s in place; returns s (null stays null). */
char* ZabUTIL_StripTrailingSpaces(char* s);

/* The char c + 1. */
char ZabUTIL_GetNextChar(int c);

#ifdef __cplusplus
}
#endif

#endif
