#ifndef DACTYL_TAVR_API_H
#define DACTYL_TAVR_API_H
/* The device library: every module operation of the tool, callable from C.
 *
 * Every call returns an int: 0 for success, a module confirmation code (1..255)
 * when the module refused, or one of the negative PS_ERR_* results of the
 * library itself. -1 and -2 are the fatal link failures (the link is gone, or
 * the module no longer answers); callers end an operation on them.
 *
 * A handle serialises its calls, except PS_GetStatusEx and PS_Cancel, which
 * other threads may call while PS_AutoEnrollEx / PS_AutoIdentifyEx block.
 * Buffers are the caller's; the sizes each call assumes are given below.
 */

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PSDevice_* PSHANDLE;

/* Device kinds of PSOpenDeviceEx. */
#define PS_DEVICE_USB 0
#define PS_DEVICE_COM 1
#define PS_DEVICE_UDISK 2
#define PS_DEVICE_IS917 3

/* Library results (negative; module confirmation codes are positive). */
#define PS_OK 0
#define PS_ERR_LINK_FAILED (-1)  /* the link closed or failed: port vanished, I/O error */
#define PS_ERR_NO_REPLY (-2)     /* the module did not answer in time */
#define PS_ERR_BAD_REPLY (-3)    /* a corrupt or unexpected reply */
#define PS_ERR_BAD_HANDLE (-4)   /* not an open handle */
#define PS_ERR_BAD_ARGUMENT (-5) /* a null pointer or a value out of range */
#define PS_ERR_BUFFER_TOO_SMALL (-6)
#define PS_ERR_PORT_MISSING (-7) /* no such serial port */
#define PS_ERR_PORT_BUSY (-8)    /* the port is used by another program */
#define PS_ERR_PORT_DENIED (-9)  /* no permission to open the port */
#define PS_ERR_NO_DEVICE (-10)   /* no attached module of that kind and index */
#define PS_ERR_OPEN_FAILED (-11) /* the device could not be opened for another reason */
#define PS_ERR_FILE_OPEN (-12)   /* a file cannot be opened or created */
#define PS_ERR_NOT_BMP (-13)
#define PS_ERR_BMP_TRUNCATED (-14)
#define PS_ERR_BMP_FORMAT (-15)    /* a depth or compression other than 8 or 32 bits, none */
#define PS_ERR_BMP_TOO_LARGE (-16) /* more pixels than the 307200-byte image buffer */
#define PS_ERR_BMP_SIZE (-17)      /* the image differs from the size set with PSSetImgSize */
#define PS_ERR_DATA_SIZE (-18)     /* the module sent another amount of data than expected */
#define PS_ERR_CANCELLED (-19)     /* an automatic operation ended by PS_Cancel */
#define PS_ERR_BUSY (-20)          /* an automatic operation is already running on the handle */

/* Room of the image buffer every image call assumes (640 x 480 pixels). */
#define PS_IMAGE_BUFFER_BYTES 307200

/* Status codes of PS_GetStatusEx. */
#define PS_STATUS_CHECKING 0
#define PS_STATUS_PLACE_FINGER 1 /* parameter: the press number */
#define PS_STATUS_FEATURE 2
#define PS_STATUS_LIFT_FINGER 3 /* parameter: the press number */
#define PS_STATUS_MERGING 4     /* 4..6: merge, check, store */
#define PS_STATUS_SEARCHING 21
#define PS_STATUS_CANCELLING 22
#define PS_STATUS_END 16
#define PS_STATUS_BUSY 255 /* no step report yet */

/* Counts of attached modules. */
int PSGetUSBDevNum(int* count);
int PSGetUDiskNum(int* count);
/* Counts IS917 bridges with that vendor and product id (hex text, any case; NULL matches any). */
int PSGetIS917Num(int* count, const char* vendorId, const char* productId);

/* Opens a module. kind: PS_DEVICE_*. COM opens serial port `comPort` (COM number)
 * in raw 8N1 at 9600 x baudMultiple baud; the others open attached module number
 * `deviceIndex`. packetSize: code 0..3 = 32, 64, 128, 256-byte data packets. */
int PSOpenDeviceEx(PSHANDLE* handle, int kind, int comPort, int baudMultiple, int packetSize,
                   int deviceIndex);
int PSCloseDeviceEx(PSHANDLE handle);

/* password: 4 bytes, the least significant byte of the password value first. */
int PSVfyPwd(PSHANDLE handle, unsigned int address, const unsigned char* password);

/* Text of any result, in the language of PSSetLanguage (2052 Chinese, else English).
 * UTF-8, valid until the next call on the same thread: copy it at once. */
const char* PSErr2Str(int code);
/* The interface language of PSErr2Str. */
int PSSetLanguage(int uiLanguage);

/* 512 bytes: the module's parameter table (bytes 0..1 enroll count, 2..3 template
 * length) and information page (offsets as the page has them). */
int PSReadParTable(PSHANDLE handle, unsigned int address, unsigned char* table512);
int PSReadInfPage(PSHANDLE handle, unsigned int address, unsigned char* page512);
/* 16 bytes of system parameters, big-endian as the module sends them. */
int PSReadSysPara(PSHANDLE handle, unsigned int address, unsigned char* params16);
/* Registers: 4 baud multiple, 5 score level, 6 packet-size code, 7 security level.
 * A new baud or packet size applies to the handle once the module accepted it. */
int PSWriteReg(PSHANDLE handle, unsigned int address, int reg, int value);

/* Library-wide sizes: template length of PSUpChar's default room; image size of
 * the image calls (width x height <= PS_IMAGE_BUFFER_BYTES; bytes = width x height). */
int PSSetCharLen(int length);
int PSGetCharLen(int* length);
int PSSetImgSize(int width, int height, int bytes);

int PS_Sleep(PSHANDLE handle, unsigned int address);
int PSGetImage(PSHANDLE handle, unsigned int address);
int PSGetImage_Enroll(PSHANDLE handle, unsigned int address);
int PSRegModule(PSHANDLE handle, unsigned int address);
int PSEmpty(PSHANDLE handle, unsigned int address);

/* Image of the current size, 8-bit grey, top row first (4-bit on serial links,
 * expanded). *byteCount is set to width x height. */
int PSUpImage(PSHANDLE handle, unsigned int address, unsigned char* image, int* byteCount);
int PSDownImage(PSHANDLE handle, unsigned int address, const unsigned char* image, int byteCount);
/* Writes the 8-bit grey fingerprint BMP of the current image size. */
int PSImgData2BMP(const unsigned char* image, const char* path);
/* Reads an 8-bit or 32-bit BMP of the current image size into `image`
 * (PS_IMAGE_BUFFER_BYTES of room); *byteCount = width x height. The handle is
 * not used. */
int PSGetImgDataFromBMP(PSHANDLE handle, const char* path, unsigned char* image, int* byteCount);
/* kind: 0 binary, 1 thinned, 2 thinned with minutiae; the result is in the image buffer. */
int PSGenBinImage(PSHANDLE handle, unsigned int address, int kind);

int PSGenChar(PSHANDLE handle, unsigned int address, int bufferId);
int PSStoreChar(PSHANDLE handle, unsigned int address, int bufferId, int page);
int PSLoadChar(PSHANDLE handle, unsigned int address, int bufferId, int page);
/* *length: in, the room of `data` (0 or less: the length of PSSetCharLen);
 * out, the bytes received. */
int PSUpChar(PSHANDLE handle, unsigned int address, int bufferId, unsigned char* data, int* length);
int PSDownChar(PSHANDLE handle, unsigned int address, int bufferId, const unsigned char* data,
               int length);
int PSMatch(PSHANDLE handle, unsigned int address, int* score);
/* On "not found" the module's page and score are still reported when it sent them. */
int PSSearch(PSHANDLE handle, unsigned int address, int bufferId, int startPage, int pageCount,
             int* page, int* score);
int PSDelChar(PSHANDLE handle, unsigned int address, int firstPage, int count);
int PSTemplateNum(PSHANDLE handle, unsigned int address, int* count);
/* 32 bytes: bit b of byte i set = page 256 x table + 8 x i + b is used. */
int PSReadIndexTable(PSHANDLE handle, unsigned int address, int table, unsigned char* bits32);

/* Notepad pages 0..15 of 32 bytes. */
int PSReadInfo(PSHANDLE handle, unsigned int address, int page, unsigned char* data32);
int PSWriteInfo(PSHANDLE handle, unsigned int address, int page, const unsigned char* data32);
int PSGetRandomData(PSHANDLE handle, unsigned int address, unsigned char* random4);

/* LED strip. function 1..6: colours -> start colour, end colour (2 bytes), the
 * time is not sent; function 7: colours -> colours 1..5 (5 bytes), time sent. */
int PS_ControlBLN(PSHANDLE handle, unsigned int address, int function, int cycles,
                  const unsigned char* colours, int time);

/* Raw packet: the bytes are written exactly as given. With waitReply non-zero
 * the raw bytes of the next whole packet from the module are copied to
 * `reply`; *replyLength: in, the room of `reply`; out, the bytes of the reply. */
int PS_SB(PSHANDLE handle, unsigned int address, const unsigned char* packet, int packetLength,
          unsigned char* reply, int* replyLength, int waitReply);

/* Module-driven enroll and identify; they block until the module's final report
 * (or PS_Cancel from another thread, which makes them return an error). flags
 * bit 3: overwrite an occupied page. page -1 in identify: search the library. */
int PS_AutoEnrollEx(PSHANDLE handle, unsigned int address, int page, int presses, int flags);
int PS_AutoIdentifyEx(PSHANDLE handle, unsigned int address, int level, int page, int flags,
                      int* foundPage, int* score);
/* The last step of the running (or last) automatic operation, sending nothing:
 * PS_STATUS_*; *param gets the press number where the step has one. */
int PS_GetStatusEx(PSHANDLE handle, int* param);
/* Sends the cancel command; while an automatic operation waits, only writes it. */
int PS_Cancel(PSHANDLE handle, unsigned int address);

#ifdef __cplusplus
}
#endif

#endif
