/* Errors of a connection, error texts, and the connection described in
 * words: protocol version, cipher suite, key-exchange group, library
 * version. */
#ifndef TIRNSSL_INFO_H
#define TIRNSSL_INFO_H

#include <stdio.h>

#include "tirnssl/ssl.h"

TC_BEGIN_DECLS

/* Size of the buffers the error-text calls fill. */
#define TIRNSSL_ERROR_STRING_MAX 80

/* The code the connection's last failing call stored, 0 for none; -173
 * for null. */
int TirnSSL_GetStoredError(SslConnection* conn);
/* 0 for a positive result; else the stored error, with -323, -327 and -343
 * turned into the classes 2, 3 and 6. -173 for null. */
int TirnSSL_GetError(SslConnection* conn, int result);
/* 1 when the stored error is -323 (-327); 0 otherwise and for null. */
int TirnSSL_WantRead(SslConnection* conn);
int TirnSSL_WantWrite(SslConnection* conn);

/* The last alert received and the last sent; -1 until one passes. */
typedef struct AlertHistory {
    int32_t receivedDescription;
    int32_t receivedLevel;
    int32_t sentDescription;
    int32_t sentLevel;
} AlertHistory;
/* 1, also when either argument is null (nothing copied then). */
int TirnSSL_GetAlertHistory(SslConnection* conn, AlertHistory* out);

/* Fills TIRNSSL_ERROR_STRING_MAX bytes of buffer with the code's text (NUL
 * padded); a null buffer uses the calling thread's own static buffer.
 * Returns the buffer used. */
char* TirnSSL_ErrorString(int code, char* buffer);
/* length >= 80: as TirnSSL_ErrorString; 1..79: the first length - 1
 * characters and a NUL; 0 or less, or a null buffer below 80: nothing. */
void TirnSSL_ErrorStringN(int code, char* buffer, int length);
/* Writes the text to stream without a line end; a null stream is ignored. */
void TirnSSL_PrintErrorString(FILE* stream, int code);

/* Short name of row index of the suite table (0..26), else null. */
const char* TirnSSL_GetCipherNameByIndex(int index);
/* Priority 0: short name of the negotiated suite ("None" before one is
 * chosen); null for any other priority or a null connection. */
const char* TirnSSL_GetCipherAtPriority(SslConnection* conn, int priority);
/* Every short name of the table joined by ':'; 1. -173 for a null buffer or
 * a length of 0 or less; -132 when the next name with two more bytes does
 * not fit, with the names that fitted written and terminated. */
int TirnSSL_GetCipherList(char* buffer, int length);
/* The same without rows whose flag bit 0 is set. */
int TirnSSL_GetCipherListFiltered(char* buffer, int length);
/* Standard name of the negotiated suite, cut to length - 1 characters and
 * always terminated when length > 0. Returns buffer; null for a null
 * connection. */
char* TirnSSL_CopyCipherName(SslConnection* conn, char* buffer, int length);
/* "SSLv3", "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"; "unknown" for any
 * other version and for null. */
const char* TirnSSL_GetVersionName(SslConnection* conn);
const char* TirnSSL_LibraryVersionString(void);
uint32_t TirnSSL_LibraryVersionNumber(void);
/* The negotiated suite as (first byte << 8) | second byte; 0 for null. */
int TirnSSL_GetCurrentSuiteId(SslConnection* conn);
/* The connection's suite view, refreshed; null for null. Lives as long as
 * the connection. */
SslCipher* TirnSSL_GetCurrentCipher(SslConnection* conn);
/* Standard name of the view's suite ("NONE" when not in the table). */
const char* TirnSSL_CipherGetName(const SslCipher* cipher);
/* Version name of the view's connection; null without one. */
const char* TirnSSL_CipherGetVersionName(const SslCipher* cipher);
/* The suite of the view's connection; 0 for null. */
uint16_t TirnSSL_CipherGetSuiteId(const SslCipher* cipher);
/* Standard name of a session's suite; null for null. */
const char* TirnSSL_SessionGetCipherName(const SslSession* session);
/* Refreshes the suite view; the standard (short) name of the negotiated
 * suite. Null for null. */
const char* TirnSSL_GetCurrentCipherName(SslConnection* conn);
const char* TirnSSL_GetCurrentCipherShortName(SslConnection* conn);
/* Names of two suite bytes: "None" (short) or "NONE" (standard) when no
 * row has them. */
const char* TirnSSL_GetCipherShortNameBySuite(uint8_t first, uint8_t second);
const char* TirnSSL_GetCipherNameBySuite(uint8_t first, uint8_t second);
/* Suite bytes and flags of a short name, which may end at ':'; 0, or -173
 * for a null pointer or an unknown name. */
int TirnSSL_GetSuiteByName(const char* name, uint8_t* first, uint8_t* second, uint8_t* flags);
/* "FFDHE_2048".."FFDHE_8192" for the groups 256..260, else the name of the
 * key exchange's curve; null when there is none and for null. */
const char* TirnSSL_GetCurveName(SslConnection* conn);
/* A name query that is not built: null. */
const char* TirnSSL_ReturnNull(void);

TC_END_DECLS

#endif
