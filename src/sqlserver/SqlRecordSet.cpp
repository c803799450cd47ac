// TSqlRecordSet: key and identity rules, the table scan of the SQL text, bookmarks through
// server cursors, blobs and the fetch of all rows on a worker thread.
#include "sqlserver/SqlRecordSet.h"

#include "rtl/Format.h"
#include "rtl/Strings.h"
#include "sqlserver/platform/MSConsts.h"
#include "sqlserver/platform/MSParser.h"
#include "tds/MSSQLInfo.h"

namespace lorq {

namespace {

// Clears the worker's view of the executor once the executor is joined.
struct TForgetExecutor {
  // References to the owner's atomics, so that they are cleared on every way out of the scope,
  // also when waiting for the worker throws.
  std::atomic<TSqlFetchExecutor*>& P;
  std::atomic<std::thread::id>& Id;
  ~TForgetExecutor() {
    P.store(nullptr);
    Id.store(std::thread::id());
  }
};

constexpr int lcOpen = 8, lcClose = 9, lcComma = 12, lcDot = 14, lcSemicolon = 17;

} // namespace

void TSqlFetchExecutor::InternalExecute() {
  // Known before the first fetch: the after-fetch event of this thread goes to the caller.
  FOwner.FWorkerThread.store(std::this_thread::get_id());
  FOwner.DoFetchAll();
}

// With Sales as the current database, (sales, dbo, Orders) gives schema and name only, since the
// catalogs compare without regard to case; any other non-empty catalog gives all three parts.
String GenerateTableName(const String& Catalog, const String& Schema, const String& Name,
                         const String& DefaultCatalog) {
  const TMSSQLInfo& info = MSSQLInfo();
  const String name = info.QuoteName(Name);
  if (!Catalog.empty() && !AnsiSameText(Catalog, DefaultCatalog))
    return Format(u"%s.%s.%s", info.QuoteName(Catalog), info.QuoteName(Schema), name);
  if (!Schema.empty()) return Format(u"%s.%s", info.QuoteName(Schema), name);
  return name;
}

TSqlRecordSet::TSqlRecordSet() {
  SetFetchRows(25);
}

TSqlRecordSet::~TSqlRecordSet() {
  // The worker reads through this object: it must be gone before the members are.
  BreakFetch();
}

int32_t TSqlRecordSet::GetBufferSize(uint16_t DataType, int32_t Size) const {
  if (DataType == dtInt8 || DataType == dtUInt8) return 1;
  return TQxRecordSet::GetBufferSize(DataType, Size);
}

void TSqlRecordSet::Open() {
  TQxRecordSet::Open();
  // 8-bit text arrives converted to the client's encoding, which may take more bytes than the
  // server's: the flat size counts the column's bytes times the widest growth (3 for UTF-8).
  for (auto& f : FFields) {
    auto* s = dynamic_cast<TSqlFieldDesc*>(f.get());
    // A 10-byte column gets room for at least 10 * 3 + 1 = 31. A larger size already set is kept.
    if (s && f->Kind() == TValueKind::vkAnsi && s->DBLength > 0)
      f->Size = std::max(f->Size, s->DBLength * 3 + 1);
  }
}

// ---- Keys, identity, tables -------------------------------------------------------------------

void TSqlRecordSet::FillKeyFieldDescs(std::vector<TSqlFieldDesc*>& KeyFields,
                                      bool ForceUseAllFields) {
  KeyFields.clear();
  TSqlFieldDesc* last = nullptr;
  for (auto& f : FFields) {
    auto* s = dynamic_cast<TSqlFieldDesc*>(f.get());
    if (!s || s->IsInternal) continue;
    // Without an updating table no field passes this test, so the list stays empty unless
    // ForceUseAllFields is set.
    if (!ForceUseAllFields && (!FUpdatingTable || s->TableInfo != FUpdatingTable)) continue;
    if (!s->IsKey && !s->IsAutoIncrement) continue;
    if (last && s->ActualName == last->ActualName && s->BaseTableName == last->BaseTableName)
      continue;
    KeyFields.push_back(s);
    last = s;
  }
}

void TSqlRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  FTimestampField = nullptr;
  // The walk runs from the last field to the first and later hits overwrite earlier ones, so the
  // first matching field in the result wins.
  for (auto it = FFields.rbegin(); it != FFields.rend(); ++it) {
    auto* s = dynamic_cast<TSqlFieldDesc*>(it->get());
    if (!s || s->IsInternal) continue;
    const bool ofUpdating = FUpdatingTable && s->TableInfo == FUpdatingTable;
    if (s->IsAutoIncrement) {
      // This applies to identity fields of every table in the result, not just the updating one.
      if (ReadOnlyIdentity) s->ReadOnly = true;
      if (ofUpdating) FIdentityField = s;
    }
    if (s->IsTimestamp && !s->Hidden && ofUpdating) FTimestampField = s;
  }
}

int TSqlRecordSet::FindTableInfoBySimpleName(const String& Name) const {
  for (size_t i = 0; i < FTablesInfo.size(); ++i) {
    const String& t = FTablesInfo[i]->TableName;
    if (IsCaseSensitive() ? t == Name : AnsiSameText(t, Name)) return static_cast<int>(i);
  }
  return -1;
}

void TSqlRecordSet::ApplyColumnsInfo(TQxColumnsInfo& ColumnsInfo, bool, int, int Count) {
  // The fields are matched only for a Count below 1; otherwise they keep the table infos they
  // have.
  if (Count >= 1) return;
  // SQL Server compares identifiers without regard to case.
  for (auto& f : FFields) {
    auto* s = dynamic_cast<TSqlFieldDesc*>(f.get());
    if (!s || s->IsInternal) continue;
    for (TQxColumnInfo& c : ColumnsInfo) {
      // Each column entry serves one field. With two entries named Id, the first Id field takes
      // the first entry and the second field the next, so two tables' columns of one name stay
      // apart.
      if (c.Used || c.TableIndex == -1 || !AnsiSameText(c.Name, s->ActualName)) continue;
      if (c.TableIndex < 0 || static_cast<size_t>(c.TableIndex) >= FTablesInfo.size()) continue;
      c.Used = true;
      // A plain pointer into an object FTablesInfo owns: it is valid only as long as that entry
      // lives.
      s->TableInfo = FTablesInfo[static_cast<size_t>(c.TableIndex)].get();
      if (!c.Alias.empty()) s->ActualName = c.Name;
      s->Expression = c.Expr;
      break;
    }
  }
}

// Each turn of the main loop reads one table name, then its alias, then skips to whatever
// announces the next table. A bracketed subquery takes an extra turn without a name, which reads
// the alias after the closing bracket and gives it to the tables found inside.
void TSqlRecordSet::FillTablesAliases(const String& CurrentDatabase) {
  FTableInfoWasModified = false;
  if (!FCommand) return;
  std::unique_ptr<TSQLParser> p = MSParserClass()(FCommand->GetSQL());
  // Blanks must come through as lexemes, because a blank is what separates a table name from its
  // alias.
  p->SetOmitBlank(false);
  p->SetOmitComment(true);
  p->SetUppered(false);
  String lex;
  int code = p->ToLexem({lxWITH, lxSELECT}, false);
  if (code == lxWITH) code = p->ToLexem(lxSELECT, true);
  if (code != lxSELECT || p->ToLexem(lxFROM, true) != lxFROM) return;
  // Old aliases are dropped only once a FROM is found; a text of another kind returns above with
  // its aliases untouched. The matching below relies on empty aliases to tell which infos are
  // still free.
  for (auto& t : FTablesInfo)
    t->TableAlias.clear();

  auto nextNonBlank = [&] {
    int c;
    do
      c = p->GetNext(lex);
    while (c == lxBlank);
    return c;
  };
  const String currentDb = MSSQLInfo().UnQuote(CurrentDatabase);
  bool inBrackets = false, afterBracket = false;
  std::vector<TQxTableInfo*> bracketTables;
  int tableCount = 0;
  for (;;) {
    // The table name.
    String name;
    bool hasName = false;
    int stop = lxEnd;
    if (!afterBracket) {
      code = nextNonBlank();
      bool take = true;
      if (code == lcOpen) {
        take = false;
        if (!inBrackets) {
          if (p->ToLexem(lxFROM, true) == lxFROM) {
            inBrackets = true;
            code = nextNonBlank();
            take = true;
          }
        } else {
          p->ToLexem(std::vector<int>{}, false);
        }
      }
      if (take && code != lxEnd) {
        hasName = true;
        int open = 0, prev = 0;
        for (;;) {
          // The depth keeps a call such as f(1, 2) together as one name: commas, blanks and
          // keywords inside the brackets do not end it.
          if (code == lcOpen) ++open;
          if (code == lcClose) --open;
          name += lex;
          prev = code;
          code = p->GetNext(lex);
          if (code == lxEnd) break;
          if (code == lxBlank) {
            code = p->GetNext(lex); // what follows the blank
            if (code == lxEnd) break;
            // A blank next to a dot does not end the name: "dbo . T" is read as "dbo.T", while "T
            // a" stops at the a.
            if (code != lcDot && prev != lcDot && open == 0) break;
          }
          if (open == 0 && (code == lcClose || code == lcComma || code == lcSemicolon)) break;
          // Right after a dot a keyword is part of the name; elsewhere it ends the name.
          if (open == 0 && code >= 100 && prev != lcDot) break;
        }
        stop = code;
      } else {
        stop = code;
      }
    }
    ++tableCount;

    // The alias.
    String alias;
    int current = stop;
    if (afterBracket) {
      // After ")" the next lexeme may be the alias of the bracket's tables.
      current = nextNonBlank();
      stop = current;
    }
    if (stop == lxEnd || stop == lcComma || stop == lcSemicolon) {
      current = stop;
    } else if (stop == lxAS) {
      nextNonBlank();
      alias = lex;
      current = -1; // unread
    } else if (stop == lxIdent) {
      alias = lex;
      current = -1;
    } else {
      // The lexeme is neither an alias nor a separator, for example WHERE or a closing bracket. It
      // is put back so that the search below meets it.
      p->Back();
      current = -1;
    }

    // For "FROM (SELECT * FROM T) d" the first turn collects T and this one gives it the alias d.
    if (afterBracket) {
      if (!alias.empty()) {
        const String a = MSSQLInfo().QuoteName(MSSQLInfo().UnQuote(alias));
        for (TQxTableInfo* t : bracketTables)
          t->TableAlias = a;
      }
      bracketTables.clear();
    }
    const bool bracketed = inBrackets || afterBracket;
    afterBracket = false;

    // What follows: the next table of the list, or the end of this one.
    if (current != lcComma) {
      if (current == lxEnd) {
        code = lxEnd;
      } else {
        code =
            p->ToLexem({lxHAVING, lxGROUP, lxORDER, lxUNION, lcComma, lxJOIN, lxWHERE}, inBrackets);
        // No further table of this SELECT is looked for after these clauses; only a UNION leads
        // on, to the FROM of its own SELECT.
        if (code == lxGROUP || code == lxHAVING || code == lxORDER || code == lxWHERE)
          code = p->ToLexem({lxUNION}, inBrackets);
        if (code == lxUNION) code = p->ToLexem(lxFROM, true);
      }
      if (inBrackets) {
        if (code == lcClose) {
          inBrackets = false;
          afterBracket = true;
        } else if (code != lxEnd) {
          code = lcComma;
        }
      } else if (code != lxEnd) {
        // From here on a comma stands for "another table follows", whether a comma, a JOIN or a
        // UNION led to it.
        code = lcComma;
      }
      current = code;
    }

    if (hasName) {
      String n = Trim(name);
      String catalog, schema, obj;
      MSSQLInfo().SplitObjectName(n, catalog, schema, obj);
      if (obj.empty()) throw EDatabaseError(u"TableName cannot be empty");
      const String tableName = GenerateTableName(catalog, schema, obj, currentDb);
      if (bracketed) alias.clear();
      if (!alias.empty()) alias = MSSQLInfo().QuoteName(MSSQLInfo().UnQuote(alias));
      TQxTableInfo* info = nullptr;
      // One table in the text and one known info are taken to be the same table even when their
      // names differ. The name from the text then becomes the alias, unless an explicit alias
      // replaces it below.
      if (tableCount == 1 && current != lcComma && FTablesInfo.size() == 1) {
        info = FTablesInfo[0].get();
        if (!AnsiSameText(info->TableName, tableName)) {
          info->TableAlias = tableName;
          info->FlagInternal = true;
        }
      } else {
        // Name and alias together are tried first, then the name alone.
        for (auto& t : FTablesInfo)
          if (AnsiSameText(t->TableName, tableName) && AnsiSameText(t->TableAlias, alias)) {
            info = t.get();
            break;
          }
        if (!info)
          for (auto& t : FTablesInfo)
            if (AnsiSameText(t->TableName, tableName)) {
              info = t.get();
              break;
            }
        // An info that already has an alias is taken. In "FROM T a, T b" with one info for T, the
        // first turn gives it a, and the second adds a new info for b.
        if (!info || !info->TableAlias.empty()) {
          auto t = CreateTableInfo();
          t->TableName = tableName;
          t->FlagInternal = true;
          info = t.get();
          FTablesInfo.push_back(std::move(t));
          FTableInfoWasModified = true;
        }
      }
      // The pointers stay good while FTablesInfo grows, since it holds its entries through
      // unique_ptr.
      if (inBrackets || afterBracket) bracketTables.push_back(info);
      if (!alias.empty()) info->TableAlias = alias;
    }
    if (current != lcComma && !afterBracket) break;
  }
}

// ---- Positioning --------------------------------------------------------------------------

void TSqlRecordSet::SetToBegin() {
  // A server cursor's store holds the row fetched last: it becomes the current one.
  if (IsStaticCursor()) {
    // The same steps as in SetToEnd, with the value 1 here and 2 there. The size must return to 4
    // afterwards, because FetchToBookmarkValue fetches with whatever size is set.
    FFetchFromBookmark = true;
    FBookmarkSize = 1;
    FBookmarkValue = 1;
    Fetch(false);
    FFetchFromBookmark = false;
    FBookmarkSize = 4;
    return;
  }
  if (IsDynamicCursor()) {
    // A dynamic cursor is walked back batch by batch until nothing more comes.
    while (Fetch(true)) {
    }
    return;
  }
  TMemData::SetToBegin();
}

void TSqlRecordSet::SetToEnd() {
  if (IsStaticCursor()) {
    FFetchFromBookmark = true;
    FBookmarkSize = 1;
    FBookmarkValue = 2;
    Fetch(false);
    FFetchFromBookmark = false;
    FBookmarkSize = 4;
    return;
  }
  if (IsDynamicCursor()) {
    while (Fetch(false)) {
    }
    return;
  }
  // FetchAll may only prepare the worker; WaitForFetch starts it if needed and waits, so the last
  // row is in the store before moving to it. After an inline fetch the wait returns at once.
  FetchAll();
  WaitForFetch();
  TMemData::SetToEnd();
}

bool TSqlRecordSet::SetToBookmark(const TBookmark& Bookmark) {
  // For a static cursor the bookmark's Hint is the value to fetch by. An Id of 0 marks an empty
  // bookmark, which is left to the base class.
  if (IsStaticCursor() && Bookmark.Id != 0) {
    FBookmarkValue = static_cast<int32_t>(Bookmark.Hint);
    FetchToBookmarkValue();
    return HasCurrent();
  }
  return TMemData::SetToBookmark(Bookmark);
}

void TSqlRecordSet::FetchToBookmarkValue() {
  LORQ_ASSERT(IsServerCursor());
  FFetchFromBookmark = true;
  Fetch(false);
  FFetchFromBookmark = false;
}

int TSqlRecordSet::CompareBookmarks(const TBookmark& B1, const TBookmark& B2) const {
  if (!IsStaticCursor()) return TMemData::CompareBookmarks(B1, B2);
  // Empty bookmarks equal each other and order after all others.
  if (B1.Id == 0 && B2.Id == 0) return 0;
  if (B1.Id == 0) return 1;
  if (B2.Id == 0) return -1;
  return B1.Hint < B2.Hint ? -1 : B1.Hint > B2.Hint ? 1 : 0;
}

void TSqlRecordSet::SetIndexFieldNames(StringView Value) {
  // An empty value is let through, so an index can still be cleared while a server cursor is open.
  if (IsServerCursor() && !Value.empty()) throw EDatabaseError(SLocalSortingServerCursor);
  TMemData::SetIndexFieldNames(Value);
}

void TSqlRecordSet::ClearCursorWindow() {
  Clear();
}

// ---- Changes --------------------------------------------------------------------------------

void TSqlRecordSet::InsertRecord(const TRowBuffer& RecBuf) {
  if (!IsServerCursor()) return TMemData::InsertRecord(RecBuf);
  InternalAppend(RecBuf);
  if (FCursorUpdate) {
    // The row now lives on the server: the window is read again from there.
    LORQ_ASSERT(IsStaticCursor() || IsDynamicCursor());
    ClearCursorWindow();
    FLastFetchBack = false;
  } else {
    // With cursor updates off the new row is kept in the local store and the window is not
    // cleared.
    TMemData::AppendRecord(RecBuf);
  }
  SetToEnd();
}

void TSqlRecordSet::UpdateRecord(const TRowBuffer& RecBuf) {
  // The server goes first: if it refuses the change by throwing, the local row stays as it was.
  if (IsServerCursor()) InternalUpdate(RecBuf);
  TMemData::UpdateRecord(RecBuf);
}

void TSqlRecordSet::DeleteRecord() {
  if (!IsServerCursor()) return TMemData::DeleteRecord();
  InternalDelete();
  ClearCursorWindow();
  if (IsDynamicCursor()) FLastFetchBack = false;
  // The row after the deleted one becomes current; when there is none, as after deleting the last
  // row, the fetch goes backwards instead.
  if (!Fetch(false) || !HasCurrent()) Fetch(true);
}

// ---- Blobs ----------------------------------------------------------------------------------

TSharedRef<TMemoryBlob> TSqlRecordSet::CreateBlob(const TFieldDesc& Field) const {
  auto b = TSharedRef<TMemoryBlob>::Adopt(new TMemoryBlob());
  b->SetIsUnicode(Field.DataType == dtWideMemo || Field.DataType == dtXML);
  return b;
}

String TSqlRecordSet::GetFieldStrValue(const TRecordView& R, int FieldNo) const {
  // A null gives the same text as an empty string, so a caller that must tell them apart has to
  // ask GetNull.
  if (GetNull(FieldNo, R)) return String();
  return GetString(FieldNo, R);
}

// ---- Fetching -------------------------------------------------------------------------------

bool TSqlRecordSet::InternalFetch(bool FetchBack) {
  // The mutex is recursive, so a fetch step that leads to another fetch on the same thread does
  // not block itself.
  std::lock_guard<std::recursive_mutex> g(FFetchLock);
  return DoFetch(FetchBack);
}

void TSqlRecordSet::DoAfterFetch() {
  if (!FAfterFetch) return;
  // The worker reads only this pointer: the caller's thread owns the executor itself.
  TSqlFetchExecutor* e = FRunningExecutor.load();
  if (e && std::this_thread::get_id() == FWorkerThread.load()) {
    // The caller's thread runs the event when it next reads the worker's events.
    e->SendEvent(1);
    return;
  }
  FAfterFetch();
}

void TSqlRecordSet::FetchAll() {
  // A fetch of all rows that is prepared or running is not begun twice.
  if (FFetchingAll.load() && FFetchExecutor && !FFetchExecutor->Finished()) return;
  FFetchCanceled.store(false);
  if (!NonBlocking) {
    FFetchingAll.store(true);
    DoFetchAll();
    EndFetchAll();
    return;
  }
  // Releases an executor left from an earlier fetch before its place is taken.
  BreakFetch();
  FFetchCanceled.store(false);
  FFetchingAll.store(true);
  FFetchExecutor = std::make_unique<TSqlFetchExecutor>(*this);
  FFetchExecutor->SetOnException(
      [this](TQxThreadWrapper*, const Exception& E, bool& Fail) { DoFetchException(E, Fail); });
  FFetchExecutor->SetOnTerminate([this](TQxThreadWrapper*) { EndFetchAll(); });
  FFetchExecutor->SetOnSendEvent([this](TQxThreadWrapper*, int Event) {
    if (Event == 1 && FAfterFetch) FAfterFetch();
  });
  // Set before the worker can start, as is the pointer below; the executor begins only with
  // ResumeFetch or WaitForFetch. EndFetchAll switches it off again.
  SetThreadSafe(true);
  FRunningExecutor.store(FFetchExecutor.get());
}

void TSqlRecordSet::ResumeFetch() {
  if (FFetchExecutor && !FFetchExecutor->Started()) FFetchExecutor->Resume();
}

void TSqlRecordSet::DoFetchAll() {
  // Cancelling takes effect between two fetch steps; a step under way is finished first.
  while (!FFetchCanceled.load() && Fetch(false)) {
  }
}

void TSqlRecordSet::EndFetchAll() {
  FFetchingAll.store(false);
  SetThreadSafe(false);
  // A sort asked for during the fetch runs now that the fetch has ended. It calls the base method
  // directly, past the override that would consider postponing it again.
  if (FSortWhenFetched) {
    FSortWhenFetched = false;
    TMemData::SortItems();
  }
}

void TSqlRecordSet::DoFetchException(const Exception& E, bool& Fail) {
  if (ExceptionIsCanceled(E) || E.Message() == SOpeningWasCanceled ||
      E.Message() == SFetchWasCanceled) {
    Fail = false;
    return;
  }
  // Other kinds of exception do not reach the handler and leave Fail as it came.
  if (OnFetchError && dynamic_cast<const EKqError*>(&E)) OnFetchError(E, Fail);
}

bool TSqlRecordSet::ProcessFetchEvents() {
  if (!FFetchExecutor) return true;
  if (!FFetchExecutor->ProcessEvents()) return false;
  // Releases the ended executor, so the next call finds none and answers true at once.
  WaitForFetch();
  return true;
}

void TSqlRecordSet::WaitForFetch() {
  if (!FFetchExecutor) return;
  // An executor that was never started would never finish, so it is started before the wait.
  if (!FFetchExecutor->Started()) FFetchExecutor->Resume();
  // WaitFor raises the worker's failure; the executor goes first so that it is not kept.
  std::unique_ptr<TSqlFetchExecutor> e = std::move(FFetchExecutor);
  // Declared after e and therefore destroyed before it: the shared pointer is cleared while the
  // executor still exists, also when WaitFor throws.
  const TForgetExecutor forget{FRunningExecutor, FWorkerThread};
  e->WaitFor();
}

void TSqlRecordSet::BreakFetch() {
  TQxRecordSet::BreakFetch();
  if (!FFetchExecutor) return;
  std::unique_ptr<TSqlFetchExecutor> e = std::move(FFetchExecutor);
  const TForgetExecutor forget{FRunningExecutor, FWorkerThread};
  // No worker ran, so no terminate event will reset these flags; it is done here.
  if (!e->Started()) {
    FFetchingAll.store(false);
    SetThreadSafe(false);
    FFetchCanceled.store(false);
    return;
  }
  try {
    e->WaitFor();
  } catch (const Exception&) {
    // Stopped on purpose: what the worker met on the way out is not the caller's failure.
  }
  // The worker is gone: the next fetch is a new one.
  FFetchCanceled.store(false);
}

void TSqlRecordSet::SortItems() {
  // Sorting waits while rows are still arriving: the request is noted and EndFetchAll carries it
  // out.
  if (NonBlocking && FFetchingAll.load()) {
    FSortWhenFetched = true;
    ResumeFetch();
    return;
  }
  // Rows are still to come and no worker exists, so all of them are fetched before sorting.
  if (NonBlocking && FFetchExecutor == nullptr && !IndexFields().empty() && FCommand &&
      FCommand->GetCursorState() != TCursorState::csFetched) {
    FetchAll();
    // Set between preparing and starting the worker, so that the flag is in place however quickly
    // the fetch ends.
    FSortWhenFetched = true;
    ResumeFetch();
    return;
  }
  TMemData::SortItems();
}

void TSqlRecordSet::Disconnect() {
  // The worker must have stopped before the base class disconnects.
  if (NonBlocking) BreakFetch();
  GetDisconnectedMode();
  TQxRecordSet::Disconnect();
}

bool TSqlRecordSet::GetUidWithBraces() const {
  if (FCommand && FCommand->GetConnection()) return FCommand->GetConnection()->GetUuidWithBraces();
  return true;
}

bool TSqlRecordSet::SetProp(int Prop, const Variant& Value) {
  switch (Prop) {
  // These belong to the command; without one the answer is false.
  case prIsStoredProc:
  case prUseDescribeParams:
  case prOpenNext:
  case prCommandTimeout:
    return FCommand && FCommand->SetProp(Prop, Value);
  case prNonBlocking:
    NonBlocking = Value.AsBoolean();
    // Record set and command each hold this setting, and both must agree on it. Without a command
    // the record set's own value is still stored.
    if (FCommand) FCommand->SetProp(Prop, Value);
    return true;
  case prCursorUpdate:
    FCursorUpdate = Value.AsBoolean();
    return true;
  default:
    return TQxRecordSet::SetProp(Prop, Value);
  }
}

bool TSqlRecordSet::GetProp(int Prop, Variant& Value) const {
  // Cleared first, so a property that nobody answers leaves an empty value, not the caller's old
  // one.
  Value = Variant();
  switch (Prop) {
  case prIsStoredProc:
  case prUseDescribeParams:
  case prOpenNext:
  case prCommandTimeout:
    return FCommand && FCommand->GetProp(Prop, Value);
  case prNonBlocking:
    Value = Variant(NonBlocking);
    return true;
  case prCursorUpdate:
    Value = Variant(FCursorUpdate);
    return true;
  default:
    return TQxRecordSet::GetProp(Prop, Value);
  }
}

} // namespace lorq
