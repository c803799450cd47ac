#pragma once
// TTDS7Transaction: the transaction of a SQL Server connection over the TDS engine. From TDS
// 7.2 it drives the server's transaction with transaction-manager requests and shares the
// transaction descriptor with the session, so that every later request carries it; with older
// servers it sends SQL statements. TFravel is the transaction component that fixes its kind.
#include <memory>

#include "sqlserver/platform/QxAccess.h"
#include "tds/Tds7Session.h"

namespace lorq {

class TMSSQLConnection;
class TTDS7Connector;

inline constexpr Char SSavepointNameTooLong[] =
    u"The savepoint name '%s' is longer than the 127 characters a transaction name may have";

class TTDS7Transaction : public TQxTransaction {
public:
  TTDS7Transaction();
  ~TTDS7Transaction() override;

  // The one connected connection of the transaction; raises for none, several, or one that
  // is not connected.
  TMSSQLConnection& CheckConnection() const;
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;
  void Savepoint(const String& Name) override;
  void RollbackToSavepoint(const String& Name) override;
  void Reset() override;
  const TTDS7TransactionDescriptor& TransactionContext() const { return *FTransactionContext; }

private:
  // The session of the connection, and whether it uses transaction-manager requests.
  TTDS7Session& SessionOf(TMSSQLConnection& Connection, bool& Tm) const;
  void Finish(bool Commit);
  void Request(TTDS7Session& Session, int32_t Type, TQxIsolationLevel Isolation,
               const String& Name);

  std::unique_ptr<TTDS7Context> FContext;
  std::unique_ptr<TTDS7TransactionDescriptor> FTransactionContext;
  std::weak_ptr<TTDS7Connector> FAttachedConnector; // whose session holds the descriptor
};

// Transaction kinds of the component layer.
enum class TTransactionType : uint8_t { ttNative = 0, ttDirect = 1 };
// The isolation levels the component offers (no custom one).
enum class TIsolationLevel : uint8_t {
  ilReadCommitted,
  ilReadUnCommitted,
  ilRepeatableRead,
  ilIsolated,
  ilSnapshot
};

// The transaction component for SQL Server: its kind is fixed, the connections and the
// isolation level are the user's.
class TFravel {
public:
  TFravel();
  int AddConnection(TMSSQLConnection* Connection);
  void RemoveConnection(TMSSQLConnection* Connection);
  TIsolationLevel GetIsolationLevel() const;
  void SetIsolationLevel(TIsolationLevel Value);
  TTransactionType GetTransactionType() const { return FTransactionType; }
  TTDS7Transaction& Transaction() { return FTransaction; }
  void StartTransaction() { FTransaction.StartTransaction(); }
  void Commit() { FTransaction.Commit(); }
  void Rollback() { FTransaction.Rollback(); }

private:
  TTransactionType FTransactionType = TTransactionType::ttNative;
  TTDS7Transaction FTransaction;
};

} // namespace lorq
