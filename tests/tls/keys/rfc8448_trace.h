// RFC 8448 section 3 ("Simple 1-RTT Handshake", TLS_AES_128_GCM_SHA256):
// the messages, the x25519 shared secret, every secret and key of the
// schedule and the protected records, as the trace prints them.
#pragma once

namespace rfc8448 {


// Holds one complete handshake as hex text, two digits a byte with no separators, so each stage of
// a TLS 1.3 key schedule can be compared with a fixed answer. The plaintext messages form the
// transcript in the order they are declared, from this one to the server's Finished. The shared
// secret and that transcript lead through the chain of secrets to the traffic secrets, and each
// traffic secret leads to a key, an IV and, for the handshake ones, a Finished key. The values are
// one set: a digit changed in a message no longer fits the traffic secrets and Finished values
// that cover it.
inline constexpr const char* kClientHello =
    "010000c00303cb34ecb1e78163ba1c38c6dacb196a6dffa21a8d9912ec18a2ef6283024dece700000613011303130201"
    "0000910000000b0009000006736572766572ff01000100000a00140012001d0017001800190100010101020103010400"
    "230000003300260024001d002099381de560e4bd43d23d8e435a7dbafeb3c06e51c13cae4d5413691e529aaf2c002b00"
    "03020304000d0020001e040305030603020308040805080604010501060102010402050206020202002d00020101001c"
    "00024001";

// The handshake traffic secrets are taken over ClientHello followed directly by this message. The
// transcript hash covers the four-byte message headers but no record headers, so the strings join
// as they stand.
inline constexpr const char* kServerHello =
    "020000560303a6af06a4121860dc5e6e60249cd34c95930c8ac5cb1434dac155772ed3e2692800130100002e00330024"
    "001d0020c9828876112095fe66762bdbf7c672e156d6cc253b833df1dd69b1b04e751f0f002b00020304";

// From here on the server's messages travel encrypted, but the transcript hashes this plaintext
// and not the record.
inline constexpr const char* kEncryptedExtensions =
    "080000240022000a00140012001d00170018001901000101010201030104001c0002400100000000";

// This is the handshake message and not a bare certificate: 11 bytes come before the DER (4 of
// message header, 1 for the empty context, 3 for the list length and 3 for the entry length).
inline constexpr const char* kCertificate =
    "0b0001b9000001b50001b0308201ac30820115a003020102020102300d06092a864886f70d01010b0500300e310c300a"
    "06035504031303727361301e170d3136303733303031323335395a170d3236303733303031323335395a300e310c300a"
    "0603550403130372736130819f300d06092a864886f70d010101050003818d0030818902818100b4bb498f8279303d98"
    "0836399b36c6988c0c68de55e1bdb826d3901a2461eafd2de49a91d015abbc9a95137ace6c1af19eaa6af98c7ced4312"
    "0998e187a80ee0ccb0524b1b018c3e0b63264d449a6d38e22a5fda430846748030530ef0461c8ca9d9efbfae8ea6d1d0"
    "3e2bd193eff0ab9a8002c47428a6d35a8d88d79f7f1e3f0203010001a31a301830090603551d1304023000300b060355"
    "1d0f0404030205a0300d06092a864886f70d01010b05000381810085aad2a0e5b9276b908c65f73a7267170618a54c5f"
    "8a7b337d2df7a594365417f2eae8f8a58c8f8172f9319cf36b7fd6c55b80f21a03015156726096fd335e5e67f2dbf102"
    "702e608ccae6bec1fc63a42a99be5c3eb7107c3c54e9b9eb2bd5203b1c3b84e0a8b2f759409ba3eac9d91d402dcc0cc8"
    "f8961229ac9187b42b4de10000";

// The signature covers the transcript up to and including Certificate. This message itself is
// covered by the Finished that follows.
inline constexpr const char* kCertificateVerify =
    "0f000084080400805a747c5d88fa9bd2e55ab085a61015b7211f824cd484145ab3ff52f1fda8477b0b7abc90db78e2d3"
    "3a5c141a078653fa6bef780c5ea248eeaaa785c4f394cab6d30bbe8d4859ee511f602957b15411ac027671459e46445c"
    "9ea58c181e818e95b8c3fb0bf3278409d3be152a3da5043e063dda65cdf5aea20d53dfacd42f74f3";

// An HMAC under kServerFinishedKey over the hash of ClientHello to CertificateVerify. The four
// encrypted messages are 40, 445, 136 and 36 bytes, 657 together; a content type byte and a
// 16-byte tag make the 674 bytes of their record.
inline constexpr const char* kServerFinished =
    "140000209b9b141d906337fbd2cbdce71df4deda4ab42c309572cb7fffee5454b78f0718";

// x25519 shared secret (IKM of the handshake secret)
inline constexpr const char* kSharedSecret =
    "8bd4054fb55b9d63fdfbacf9f04b9f0d35e6d63f537563efd46272900f89492d";

// There is no pre-shared key here, so nothing sent or agreed enters this value.
inline constexpr const char* kEarlySecret =
    "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a";

// Expanded from kEarlySecret; it is the salt for the next extraction, with the shared secret as
// its input.
inline constexpr const char* kDerivedForHandshake =
    "6f2615a108c702c5678f54fc9dbab69716c076189c48250cebeac3576c3611ba";

// The first value in the chain that depends on the key exchange.
inline constexpr const char* kHandshakeSecret =
    "1dc826e93606aa6fdc0aadc12f741b01046aa6b99f691ed221a9f0ca043fbeac";

// Expanded from kHandshakeSecret with the hash of ClientHello and ServerHello.
inline constexpr const char* kClientHandshakeTraffic =
    "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21";

// It has the same parent and transcript as the client's secret; only the label differs, which
// keeps the two directions on separate keys.
inline constexpr const char* kServerHandshakeTraffic =
    "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38";

// Expanded from kHandshakeSecret, not from either traffic secret, as the salt for the master
// secret.
inline constexpr const char* kDerivedForMaster =
    "43de77e0c77713859a944db9db2590b53190a65b3ee2e4f12dd7a0bb7ce254b4";

// The last extraction; no new key exchange output goes in.
inline constexpr const char* kMasterSecret =
    "18df06843d13a08bf2a449844c5f8a478001bc4d4c627984d5a41da8d0402919";

// Covers the transcript up to the server's Finished. The client's Finished is not part of it,
// although it is sent before the client's application data.
inline constexpr const char* kClientApplicationTraffic =
    "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5";

// Uses the same transcript as the client's secret above, so the server can derive it as soon as
// its own Finished is written.
inline constexpr const char* kServerApplicationTraffic =
    "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643";

// Expanded from kServerHandshakeTraffic; 16 bytes, as AES-128 needs.
inline constexpr const char* kServerHandshakeKey =
    "3fce516009c21727d0f2e4e86ee403bc";

// The nonce is this 12-byte value XORed with the record's sequence number, so at sequence 0 it is
// the IV itself.
inline constexpr const char* kServerHandshakeIv =
    "5d313eb2671276ee13000b30";

// Expanded from kClientHandshakeTraffic.
inline constexpr const char* kClientHandshakeKey =
    "dbfaa693d1762c5b666af5d950258d01";

// The client's records count from 0 on their own, apart from the server's.
inline constexpr const char* kClientHandshakeIv =
    "5bd3c71b836e0b76bb73265f";

// Expanded from kServerApplicationTraffic; the sequence number starts at 0 again with this key.
inline constexpr const char* kServerApplicationKey =
    "9f02283b6c9c07efc26bb9f2ac92e356";

// For the record at sequence 1 the last byte of the nonce is 84 XOR 01 = 85, in hex.
inline constexpr const char* kServerApplicationIv =
    "cf782b88dd83549aadf1e984";

// Expanded from kClientApplicationTraffic.
inline constexpr const char* kClientApplicationKey =
    "17422dda596ed5d9acd890e3c63f5051";

// Used at sequence 0 for the client's record below, so the nonce there equals the IV.
inline constexpr const char* kClientApplicationIv =
    "5b78923dee08579033e523d9";

// Expanded from kServerHandshakeTraffic, the secret that also gives the record key.
inline constexpr const char* kServerFinishedKey =
    "008d3b66f816ea559f96b537e885c31fc068bf492c652f01f288a1d8cdc19fc8";

// Comes from the client's handshake traffic secret, not the application one, although the
// application secrets exist by then.
inline constexpr const char* kClientFinishedKey =
    "b80ad01015fb2f0bd65ff7d4da5d6bf83f84821d1f87fdc7d3c75b5a7b42d9c4";

// An HMAC under kClientFinishedKey over ClientHello to the server's Finished. Its 36 bytes grow to
// 53 in the record, with the content type byte and the tag.
inline constexpr const char* kClientFinished =
    "14000020a8ec436d677634ae525ac1fcebe11a039ec17694fac6e98527b642f2edd5ce61";

// EncryptedExtensions..Finished under the server handshake key, sequence 0
inline constexpr const char* kServerHandshakeRecord =
    "17030302a2d1ff334a56f5bff6594a07cc87b580233f500f45e489e7f33af35edf7869fcf40aa40aa2b8ea73f848a7ca"
    "07612ef9f945cb960b4068905123ea78b111b429ba9191cd05d2a389280f526134aadc7fc78c4b729df828b5ecf7b13b"
    "d9aefb0e57f271585b8ea9bb355c7c79020716cfb9b1183ef3ab20e37d57a6b9d7477609aee6e122a4cf51427325250c"
    "7d0e509289444c9b3a648f1d71035d2ed65b0e3cdd0cbae8bf2d0b227812cbb360987255cc744110c453baa4fcd61092"
    "8d809810e4b7ed1a8fd991f06aa6248204797e36a6a73b70a2559c09ead686945ba246ab66e5edd8044b4c6de3fcf2a8"
    "9441ac66272fd8fb330ef8190579b3684596c960bd596eea520a56a8d650f563aad27409960dca63d3e688611ea5e22f"
    "4415cf9538d51a200c27034272968a264ed6540c84838d89f72c24461aad6d26f59ecaba9acbbb317b66d902f4f292a3"
    "6ac1b639c637ce343117b659622245317b49eeda0c6258f100d7d961ffb138647e92ea330faeea6dfa31c7a84dc3bd7e"
    "1b7a6c7178af36879018e3f252107f243d243dc7339d5684c8b0378bf30244da8c87c843f5e56eb4c5e8280a2b48052c"
    "f93b16499a66db7cca71e4599426f7d461e66f99882bd89fc50800becca62d6c74116dbd2972fda1fa80f85df881edbe"
    "5a37668936b335583b599186dc5c6918a396fa48a181d6b6fa4f9d62d513afbb992f2b992f67f8afe67f76913fa388cb"
    "5630c8ca01e0c65d11c66a1e2ac4c85977b7c7a6999bbf10dc35ae69f5515614636c0b9b68c19ed2e31c0b3b66763038"
    "ebba42f3b38edc0399f3a9f23faa63978c317fc9fa66a73f60f0504de93b5b845e275592c12335ee340bbc4fddd50278"
    "4016e4b3be7ef04dda49f4b440a30cb5d2af939828fd4ae3794e44f94df5a631ede42c1719bfdabf0253fe5175be898e"
    "750edc53370d2b";

// under the client handshake key, sequence 0
inline constexpr const char* kClientFinishedRecord =
    "170303003575ec4dc238cce60b298044a71e219c56cc77b0517fe9b93c7a4bfc44d87f38f80338ac98fc46deb384bd1c"
    "aeacab6867d726c40546";

// bytes 00..31 under the client application key, sequence 0
inline constexpr const char* kClientApplicationRecord =
    "1703030043a23f7054b62c94d0affafe8228ba55cbefacea42f914aa66bcab3f2b9819a8a5b46b395bd54a9a20441e2b"
    "62974e1f5a6292a2977014bd1e3deae63aeebb21694915e4";

// bytes 00..31 under the server application key, sequence 1 (after the ticket)
inline constexpr const char* kServerApplicationRecord =
    "17030300432e937e11ef4ac740e538ad36005fc4a46932fc3225d05f82aa1b36e30efaf97d90e6dffc602dcb501a59a8"
    "fcc49c4bf2e5f0a21c0047c2abf332540dd032e167c2955d";


} // namespace rfc8448
