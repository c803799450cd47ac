/*
 * Compile-time integer keys by which callers set or read an option through the SetProp and GetProp
 * pair that the connection, transaction, command, record set and loader bases each declare. The
 * key says which option is meant and a Variant carries its value, so a derived class can take new
 * options without new virtual methods. An override answers True for the keys it handles and passes
 * the others to its base, so one number must keep one meaning along the whole chain.
 */
#pragma once
// Property identifiers of SetProp and GetProp: below 1000 those of the common data-access layer,
// from 1000 those of the SQL Server layer.

namespace lorq {

// Plain int constants, so they can be case labels, but the compiler does not check that a key
// suits the object it is given to. The numbers have gaps (4, 9, 12), so they cannot serve as array
// indexes.
inline constexpr int prConnectionTimeout = 4;
inline constexpr int prRowsAffected = 9;
inline constexpr int prFetchAll = 12;
// TQxConnection and TQxTransaction each hold an isolation level of their own, both starting at
// ilReadCommitted.
inline constexpr int prIsolationLevel = 22;
inline constexpr int prDatabase = 24;
inline constexpr int prPort = 25;
inline constexpr int prCanReadParams = 29;
inline constexpr int prIsStoredProc = 31;
inline constexpr int prLastInsertId = 35;
inline constexpr int prUseDescribeParams = 40;
inline constexpr int prOpenNext = 43;
inline constexpr int prSensibleBCDMapping = 44;
inline constexpr int prCursorUpdate = 45;
inline constexpr int prMultipleConnections = 46;
inline constexpr int prIPVersion = 80;
inline constexpr int prCommandTimeout = 89;
inline constexpr int prNonBlocking = 92;

inline constexpr int prAuthentication = 1002;
inline constexpr int prCursorType = 1009;
inline constexpr int prQuotedIdentifier = 1016;
inline constexpr int prLanguage = 1017;
inline constexpr int prEncrypt = 1018;
inline constexpr int prNetworkLibrary = 1019;
inline constexpr int prPacketSize = 1020;
inline constexpr int prBCDPrecision = 1021;
inline constexpr int prBCDScale = 1022;
inline constexpr int prUnicodeFields = 1023;
inline constexpr int prApplicationName = 1024;
inline constexpr int prWorkstationID = 1025;
inline constexpr int prAutoTranslate = 1026;
inline constexpr int prProvider = 1028;
inline constexpr int prPersistSecurityInfo = 1030;
inline constexpr int prInitialFileName = 1031;
inline constexpr int prMultipleActiveResultSets = 1032;
inline constexpr int prNotification = 1034;
inline constexpr int prNotificationMessage = 1035;
inline constexpr int prNotificationService = 1036;
inline constexpr int prNotificationTimeout = 1037;
inline constexpr int prNoServerCursor = 1038;
inline constexpr int prOldPassword = 1040;
inline constexpr int prMaxDatabaseSize = 1041;
inline constexpr int prFailoverPartner = 1042;
inline constexpr int prOutputStream = 1043;
inline constexpr int prTrustServerCertificate = 1045;
inline constexpr int prTempFileDirectory = 1050;
inline constexpr int prTempFileMaxSize = 1051;
inline constexpr int prDefaultLockEscalation = 1052;
// A separate key from prLockTimeout (1058) and prSetLockTimeout (1064); code that handles one of
// the three does not thereby answer the others.
inline constexpr int prDefaultLockTimeout = 1053;
inline constexpr int prAutoShrinkThreshold = 1054;
inline constexpr int prMaxBufferSize = 1055;
inline constexpr int prFlushInterval = 1056;
inline constexpr int prTransactionCommitMode = 1057;
inline constexpr int prLockTimeout = 1058;
inline constexpr int prLockEscalation = 1059;
inline constexpr int prInitMode = 1060;
inline constexpr int prWideMemos = 1061;
inline constexpr int prCompactVersion = 1062;
inline constexpr int prSetLockTimeout = 1064;
inline constexpr int prNativeClientVersion = 1065;
inline constexpr int prKeepIdentity = 1066;
inline constexpr int prKeepNulls = 1067;
inline constexpr int prRowsPerBatch = 1068;
inline constexpr int prKilobytesPerBatch = 1069;
inline constexpr int prCheckConstraints = 1070;
inline constexpr int prFireTrigger = 1071;
inline constexpr int prLockTable = 1072;
inline constexpr int prTableTypeName = 1076;
inline constexpr int prLocaleIdentifier = 1077;
inline constexpr int prForceCreateDatabase = 1079;
inline constexpr int prApplicationIntent = 1080;
inline constexpr int prMultiSubnetFailover = 1081;
inline constexpr int prMSOLEDBVersion = 1082;
// The highest number in use here; a new key must not repeat an existing value, since two equal
// case labels in one switch do not compile.
inline constexpr int prAccessToken = 1083;

} // namespace lorq
