/* Port layer: crypto start count, whole-file reading, directory walk,
 * mutexes and string helpers. */
#ifndef TIRNCRYPT_PORT_H
#define TIRNCRYPT_PORT_H

#include <pthread.h>

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

typedef pthread_mutex_t Mutex;

/* Longest path a directory walk builds, terminating NUL included. */
#define TC_MAX_FILENAME_SZ 256

struct dirent;

/* State of one walk over the regular files of a directory; caller-placed. */
typedef struct ReadDirContext {
    struct dirent* entry; /* current entry of the directory stream, or null */
    void* dir;            /* open directory handle, null when no walk is open */
    char name[TC_MAX_FILENAME_SZ]; /* "<dir>/<entry>" of the returned file */
} ReadDirContext;

/* The crypto layer keeps no global state; these only count starts. */
int TirnCrypt_Init(void);
int TirnCrypt_Cleanup(void);

/* Reads a whole file into a buffer from TirnSSL_Malloc (the caller frees it).
 * -173 null argument, -244 cannot open or position, -132 empty, -125 no
 * memory, -1 short read (the buffer is then released and the output null). */
int tc_FileLoad(const char* fname, uint8_t** buf, size_t* bufLen);
/* 0 for a regular file, -1 for anything else, -244 when stat fails,
 * -173 for a null name. */
int tc_FileExists(const char* fname);

/* Walk: First, then Next until non-zero. 0 gives a file in *name (pointing
 * into ctx->name); -1 ends the walk; -244 bad directory, over-long name or an
 * unreadable last entry. Every non-zero result closes the directory. */
int tc_ReadDirFirst(ReadDirContext* ctx, const char* path, char** name);
int tc_ReadDirNext(ReadDirContext* ctx, const char* path, char** name);
void tc_ReadDirClose(ReadDirContext* ctx);

/* 0, or -106 when the platform call fails. */
int tc_InitMutex(Mutex* m);
int tc_FreeMutex(Mutex* m);
int tc_LockMutex(Mutex* m);
int tc_UnLockMutex(Mutex* m);
/* A mutex from TirnSSL_Malloc, initialised; null on failure. Release it with
 * tc_FreeMutex and TirnSSL_Free. */
Mutex* tc_InitAndAllocMutex(void);

char* tc_strtok(char* str, const char* delim, char** nextp);
char* tc_strsep(char** stringp, const char* delim);
char* mystrnstr(const char* s1, const char* s2, unsigned int n);

TC_END_DECLS

#endif
