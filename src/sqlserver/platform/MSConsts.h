#pragma once
// Resource strings of the SQL Server layer and of the family's common layer: provider names and
// error texts that several classes raise or compare.
#include "rtl/Types.h"

namespace lorq {

// Provider names (compared in upper case by the provider lookups).
inline constexpr Char SProviderTDS[] = u"TDS";
inline constexpr Char SProviderSQLOLEDB[] = u"SQLOLEDB";
inline constexpr Char SProviderMSOLEDBSQL[] = u"MSOLEDBSQL";
inline constexpr Char SProviderMSOLEDBSQL19[] = u"MSOLEDBSQL19";
inline constexpr Char SProviderNativeClient[] = u"SQLNCLI";
inline constexpr Char SProviderNativeClient10[] = u"SQLNCLI10";
inline constexpr Char SProviderNativeClient11[] = u"SQLNCLI11";
inline constexpr Char SProviderCompact[] = u"MICROSOFT.SQLSERVER.OLEDB.CE.3.0";
inline constexpr Char SProviderCompact35[] = u"MICROSOFT.SQLSERVER.OLEDB.CE.3.5";
inline constexpr Char SProviderCompact40[] = u"MICROSOFT.SQLSERVER.OLEDB.CE.4.0";

// Errors of the SQL Server layer.
inline constexpr Char SWrongDatabaseName[] = u"Wrong database name";
// The statement that tells whether a connection still answers.
inline constexpr Char SCheckConnection[] = u"SELECT 1";
inline constexpr Char SOnlyDirectModeSupported[] = u"Only the Direct provider is supported";
inline constexpr Char SPropertyNotImplemented[] = u"Property %s is not implemented";
inline constexpr Char SLocalSortingServerCursor[] =
    u"Local sorting is not supported for server cursors";
inline constexpr Char SBadFieldType[] = u"Unknown field type %d";
inline constexpr Char SAzureNotSupportMetaDataKind[] =
    u"Metadata kind %s is not supported by Azure SQL Database";

// Errors of the common layer.
inline constexpr Char SNoConnectionsInTransaction[] = u"No connections in the transaction";
inline constexpr Char SMultiConnectionsInTransaction[] =
    u"A transaction of this kind takes one connection only";
inline constexpr Char SConnectionInTransactionNotActive[] =
    u"A connection of the transaction is not connected";
inline constexpr Char SOpeningWasCanceled[] = u"Opening was canceled";
inline constexpr Char SFetchWasCanceled[] = u"Fetch was canceled";
inline constexpr Char SUnsupportedMetaDataKind[] = u"Unsupported metadata kind: %s";
inline constexpr Char SRestrictionMustBeSet[] = u"Restriction %s must be set";

} // namespace lorq
