#pragma once
/* Minutiae readers for the capture's minutiae marks: they turn a template of
 * ours into image positions. C-compatible.
 *
 * templ  : the template as uploaded from the module (the buffer needs no length:
 *          the reader stops at what the template's own header announces, at most
 *          12 + 120 * 7 bytes, and checks the check value before using anything)
 * points : room for 120 points, x (column) then y (row), unsigned 16-bit each
 * count  : set to the number of points written
 * Both return 1 when they understood the template, 0 otherwise (then the points
 * and count are left untouched). VUVEV_FtrToPoints reads the compact layout
 * (templates shorter than 1024 bytes); VUVEV_FtrToPoints2 reads the wide layout
 * written for the longer templates, and is the fallback.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int VUVEV_FtrToPoints(const unsigned char* templ, uint16_t* points, int32_t* count);
int VUVEV_FtrToPoints2(const unsigned char* templ, uint16_t* points, int32_t* count);

#ifdef __cplusplus
}
#endif
