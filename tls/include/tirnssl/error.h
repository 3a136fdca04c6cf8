/* TLS error codes (-301 to -505). Crypto codes (-101 to -279) are in
 * tirncrypt/error.h; both share one signed code space. */
#ifndef TIRNSSL_ERROR_H
#define TIRNSSL_ERROR_H

#include "tirncrypt/types.h"

TC_BEGIN_DECLS

enum TirnSslError {
    TIRNSSL_ERR_INPUT_STATE = -301,     /* input state error */
    TIRNSSL_ERR_KEY_ROUNDS = -302,      /* bad index to key rounds */
    TIRNSSL_ERR_MEMORY = -303,          /* out of memory */
    TIRNSSL_ERR_VERIFY_MAC = -305,      /* verify mac problem */
    TIRNSSL_ERR_PARSE = -306,           /* parse error on header */
    TIRNSSL_ERR_SOCKET = -308,          /* callback missing, peer closed or reset, I/O failure */
    TIRNSSL_ERR_INCOMPLETE = -310,      /* not enough data to complete the task */
    TIRNSSL_ERR_UNKNOWN_RECORD = -311,  /* unknown content type in a record */
    TIRNSSL_ERR_DECRYPT = -312,         /* a record failed decryption or its check */
    TIRNSSL_ERR_FATAL_ALERT = -313,     /* fatal alert received, or an inconsistent record */
    TIRNSSL_ERR_ENCRYPT = -314,         /* a record could not be encrypted */
    TIRNSSL_ERR_NO_PRIVATE_KEY = -317,  /* a server needs its certificate and private key */
    TIRNSSL_ERR_BUILD_MESSAGE = -320,   /* build message failure */
    TIRNSSL_ERR_WANT_READ = -323,       /* non-blocking receive has no data yet */
    TIRNSSL_ERR_NOT_READY = -324,       /* the handshake has not completed */
    TIRNSSL_ERR_VERSION = -326,         /* unknown protocol version */
    TIRNSSL_ERR_WANT_WRITE = -327,      /* non-blocking send buffer is full */
    TIRNSSL_ERR_BUFFER = -328,          /* nothing to read or an inconsistent buffer */
    TIRNSSL_ERR_LENGTH = -341,          /* record length error */
    TIRNSSL_ERR_PEER_KEY = -342,        /* the peer's key share cannot be used */
    TIRNSSL_ERR_CLOSE_NOTIFY = -343,    /* the peer sent close_notify */
    TIRNSSL_ERR_SIDE = -344,            /* wrong client/server type */
    TIRNSSL_ERR_ECC_PEER_KEY = -352,    /* the peer's ECC point is not on its curve */
    TIRNSSL_ERR_ECC_EXPORT = -354,      /* our ECC public point could not be exported */
    TIRNSSL_ERR_NOT_CA = -357,          /* not a CA by basic constraint */
    TIRNSSL_ERR_CA_MANAGER = -359,      /* the CA manager could not be made */
    TIRNSSL_ERR_SUITES = -371,          /* the connection has no suites record */
    TIRNSSL_ERR_OUT_OF_ORDER = -373,    /* message out of order */
    TIRNSSL_ERR_CIPHER_SANITY = -375,   /* protected body too short or not whole blocks */
    TIRNSSL_ERR_RECV_OVERRUN = -376,    /* receive callback returned more than asked */
    TIRNSSL_ERR_NO_PEER_VERIFY = -378,  /* ChangeCipherSpec before the peer's CertificateVerify */
    TIRNSSL_ERR_SEND_OVERRUN = -387,    /* send callback claims more than it was given */
    TIRNSSL_ERR_ORDER_SANITY = -394,    /* data while a key update is unanswered */
    TIRNSSL_ERR_DUPLICATE = -395,       /* a message that may come once came again */
    TIRNSSL_ERR_PEER_CLOSED = -397,     /* the transport was closed or reset */
    TIRNSSL_ERR_HANDSHAKE_SIZE = -404,  /* handshake message too large */
    TIRNSSL_ERR_RSA_KEY_SIZE = -409,    /* RSA key too small */
    TIRNSSL_ERR_ECC_KEY_SIZE = -410,    /* ECC key too small */
    TIRNSSL_ERR_INPUT_SIZE = -412,      /* input size too large */
    TIRNSSL_ERR_CTX_MUTEX = -413,       /* a context's mutex could not be made */
    TIRNSSL_ERR_KEY_SHARE_GROUP = -421, /* a key share group the other side did not list */
    TIRNSSL_ERR_ALERT_COUNT = -427,     /* too many alerts received */
    TIRNSSL_ERR_BAD_SUITE = -500,       /* suite outside the table */
    TIRNSSL_ERR_MATCH_SUITE = -501,     /* no suite or signature pair fits */
    TIRNSSL_ERR_KEY_SHARE = -503        /* no (EC)DHE secret for the key schedule */
};

TC_END_DECLS

#endif
