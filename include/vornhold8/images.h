/*
 * Firmware component images: the records of the download, upload, image-details and
 * component-information commands, and the checks an application may run on an image file itself.
 *
 * An image file is one or more component images laid end to end (each opens with a 256-byte
 * header), optionally behind a firmware update package header. Every multi-byte field is
 * little-endian; 8-byte versions are byte arrays, never 64-bit members, so the layouts are the same
 * on every target.
 *
 * Commands (command type 1):
 *   256 QX8_CMD_DOWNLOAD_CI: buffer 0 (input) a QX8_DOWNLOAD_CI_PARAM; with Action 1, buffer 1
 *       (input) the image file. The whole file is checked before any byte goes to the controller.
 *   261 QX8_CMD_UPLOAD_CI: buffer 0 (input) a QX8_UPLOAD_CI_PARAM; buffer 1 (output) receives as
 *       many bytes of the component as its length asks for.
 *   265 QX8_CMD_GET_COMPONENT_INFO: buffer 0 (output, >= 396 bytes) a QX8_COMP_IMAGE_MANF_DETAILS
 *       of the running firmware; buffer 1 (output) the driver version (not supported); buffer 2
 *       (output) the library version (20 bytes). Answers 0; each buffer's status tells its outcome.
 *   267 QX8_CMD_READ_COMPONENT_IMAGE_DETAILS: buffer 0 (input) an image file; buffer 1 (output,
 *       >= 256 bytes) a QX8_FLASH_COMP_INFO_LIST; buffer 2 (output) a QX8_COMP_IMAGE_MANF_DETAILS.
 *       Touches no controller; any controller id is accepted.
 * Commands 265 and 267 use the buffer addresses as given (dataBufBaseAddress is not applied).
 */
#ifndef VORNHOLD8_IMAGES_H
#define VORNHOLD8_IMAGES_H

#include <stdint.h>

#include "layout.h"
#include "packet.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Command 256, buffer 0 (at least 10 bytes). */
typedef struct QX8_DOWNLOAD_CI_PARAM {
    QX8_API_HEADER header;   /* type 1; availableSizeInBytes non-zero, within the buffer */
    uint8_t activationFlags; /* bits 0-1 go with Actions 2 and 3 */
    uint8_t Action;          /* 1: download the image of buffer 1; else one request with this Action */
    uint8_t reserved[2];
} QX8_DOWNLOAD_CI_PARAM;
VH8_ASSERT_SIZE(QX8_DOWNLOAD_CI_PARAM, 12);
VH8_ASSERT_OFFSET(QX8_DOWNLOAD_CI_PARAM, activationFlags, 8, activation_flags);
VH8_ASSERT_OFFSET(QX8_DOWNLOAD_CI_PARAM, Action, 9, action);

#define QX8_CI_ACTION_DOWNLOAD 1u
#define QX8_CI_PARAM_MIN_SIZE 10u

/* Command 261, buffer 0 (at least 10 bytes). */
typedef struct QX8_UPLOAD_CI_PARAM {
    QX8_API_HEADER header; /* type 1; availableSizeInBytes non-zero, within the buffer */
    uint8_t uploadFlags;   /* bit 5: 1 executable form; bits 6-7: copy 0, 1, 2 booted, 3 other */
    uint8_t componentType; /* 1 "APP ", 2 "FMC ", 3 "BSP ", 4 "BIOS", 5 "HIIM", 6 "HIIA", 7 "MANF", 8 "OEM " */
    uint8_t reserved[2];
} QX8_UPLOAD_CI_PARAM;
VH8_ASSERT_SIZE(QX8_UPLOAD_CI_PARAM, 12);
VH8_ASSERT_OFFSET(QX8_UPLOAD_CI_PARAM, uploadFlags, 8, upload_flags);
VH8_ASSERT_OFFSET(QX8_UPLOAD_CI_PARAM, componentType, 9, component_type);

#define QX8_UPLOAD_FLAG_EXECUTABLE 0x20u
#define QX8_UPLOAD_LOCATION_SHIFT 6u /* the library writes the resolved copy (0 or 1) back here */

/* One component. */
typedef struct QX8_FLASH_COMP_INFO {
    uint32_t Signature1;         /* four ASCII characters, the first in the lowest byte */
    uint32_t FlashSize;          /* command 265 only */
    char name[32];               /* "APP", "FMC", ... for the named signatures, else empty */
    uint8_t componentVersion[8]; /* shown from byte 7 down: major, minor, 5, 4, u16 at 2, u16 at 0 */
    char buildDate[32];          /* command 265 only */
    char buildTime[32];          /* command 265 only */
    char versionString[128];     /* NUL-terminated */
    uint8_t flags;               /* command 265 only: bits 0-2 of the component's flags */
    uint8_t reserved[3];
    uint32_t SecurityVersion;
} QX8_FLASH_COMP_INFO;
VH8_ASSERT_SIZE(QX8_FLASH_COMP_INFO, 248);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, name, 8, name);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, componentVersion, 40, version);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, buildDate, 48, build_date);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, buildTime, 80, build_time);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, versionString, 112, version_string);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, flags, 240, flags);
VH8_ASSERT_OFFSET(QX8_FLASH_COMP_INFO, SecurityVersion, 244, security_version);

/* availableNumberOfElements: components described; numberOfArrayElements: the buffer's room. */
typedef struct QX8_FLASH_COMP_INFO_LIST {
    QX8_ARRAY_HEADER arrayHeader;
    QX8_FLASH_COMP_INFO compInfo[];
} QX8_FLASH_COMP_INFO_LIST;
VH8_ASSERT_SIZE(QX8_FLASH_COMP_INFO_LIST, 8);

/* A firmware package: its version and its components. */
typedef struct QX8_COMP_IMAGE_MANF_DETAILS {
    uint32_t valid; /* 1 when the package fields are filled */
    char packageVersionString[128];
    uint8_t packageVersion[8];
    QX8_ARRAY_HEADER arrayHeader;
    QX8_FLASH_COMP_INFO compInfo[];
} QX8_COMP_IMAGE_MANF_DETAILS;
VH8_ASSERT_SIZE(QX8_COMP_IMAGE_MANF_DETAILS, 148);
VH8_ASSERT_OFFSET(QX8_COMP_IMAGE_MANF_DETAILS, packageVersion, 132, package_version);
VH8_ASSERT_OFFSET(QX8_COMP_IMAGE_MANF_DETAILS, arrayHeader, 140, array_header);

/* The library version of command 265, buffer 2: five NUL-padded 4-byte fields. */
#define QX8_LIBRARY_VERSION_SIZE 20u

/*
 * CRC-32 over the reflected polynomial 0xEDB88320, bytes in ascending order. genCrc32Seed and
 * genCrc32 neither invert the seed nor the result; genPldmCrc32 inverts the result, so that with seed
 * 0xFFFFFFFF it is the common CRC-32.
 */
uint32_t genCrc32Seed(const uint8_t *data, uint32_t length, uint32_t seed);
uint32_t genCrc32(const void *data, uint32_t length, uint32_t seed);
uint32_t genPldmCrc32(const uint8_t *data, uint32_t length, uint32_t seed);

/*
 * Checks of an image file that need no controller: sizes, known components, each component's CRC
 * and a floor under the firmware version (8.18). 0 when the file may be downloaded; a null pointer
 * gives QX8_ERR_NULL_POINTER, an empty or inconsistent file QX8_ERR_INVALID_IMAGE_SIZE.
 * validatePLDMImageDuringHostBoot also takes a file behind a package header: it sets
 * *pkgHeaderLength to the header's length (0 without one) and, for a file without one, sets
 * *isImageValidated to 1 once the stream passed.
 */
uint32_t validateImageDuringHostBoot(const uint8_t *image, uint32_t length);
uint32_t validatePLDMImageDuringHostBoot(const uint8_t *package, uint32_t length, uint32_t *pkgHeaderLength,
                                         uint8_t *isImageValidated);

#ifdef __cplusplus
}
#endif

#endif
