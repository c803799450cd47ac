#include "sqlserver/SqlServerScriptProcessor.h"

#include "rtl/Strings.h"
#include "sqlserver/Tds7Command.h"
#include "sqlserver/platform/MSParser.h"

namespace lorq {

inline constexpr Char SScriptNoConnection[] = u"The script has no connection to run on";

namespace {
// The words after a leading BEGIN that make a statement, not a block.
bool IsBeginStatementWord(int Code, const String& Text) {
  if (Code == lxTRANSACTION) return true;
  for (const Char* w : {u"TRAN", u"DISTRIBUTED", u"DIALOG", u"CONVERSATION"})
    if (SameText(Text, w)) return true;
  return false;
}
} // namespace

TGrenvik::TGrenvik(TQxConnection* Connection) : FConnection(Connection) {}
TGrenvik::~TGrenvik() = default;

void TGrenvik::SetConnection(TQxConnection* Value) {
  FConnection = Value;
  FCommand.reset();
}

TSQLParserClass TGrenvik::GetParserClass() const {
  return MSParserClass();
}

bool TGrenvik::CanOptimize(const String& SQL, int StatementType) const {
  if (StatementType == stSpecific) return false;
  return TKqScriptProcessor::CanOptimize(SQL, StatementType);
}

void TGrenvik::Reset() {
  TKqScriptProcessor::Reset();
  FLexemNo = 1;
  FLastBlockCode = 0;
  FBlockDepth = 0;
}

void TGrenvik::CheckLexem(int Code, int& StatementType, bool& Omit) {
  (void)Omit;
  if (Code == lxBlank || Code == lxComment) return;
  const bool semicolon = Delimiter() == u";";
  if (semicolon && (Code == lxAS || Code == lxBEGIN || Code == lxMSDECLARE))
    StatementType = stSpecific;
  if (FLexemNo == 1) {
    FFirstCode = Code;
    FLexemNo = 2;
    // Variables live for one batch: a batch that declares them is not cut at its ';'.
    if (semicolon && Code == lxMSDECLARE) FBlockDepth = 1;
    return;
  }
  if (FLexemNo == 2) {
    if (FFirstCode == lxMSALTER || FFirstCode == lxMSCREATE) {
      // CREATE OR ALTER: the words below 1000 leave the decision to the next one.
      if (Code >= 1000) FLexemNo = 3;
      if (semicolon && (Code == lxMSPROCEDURE || Code == lxMSFUNCTION || Code == lxMSTRIGGER ||
                        Code == lxMSPROC))
        StatementType = stSpecific;
    } else {
      // A statement that starts with BEGIN is a block (BEGIN ... END, BEGIN TRY) unless it
      // begins a transaction or a dialog: cut at its first ';' it would be sent broken.
      if (semicolon && FFirstCode == lxBEGIN && !IsBeginStatementWord(Code, CurrentLexem())) {
        ++FBlockDepth;
        FLastBlockCode = lxBEGIN;
      }
      FLexemNo = 3;
    }
    return;
  }
  if (StatementType != stSpecific) return;
  switch (Code) {
  case lxAS:
    if (FLastBlockCode == 0) {
      ++FBlockDepth;
      FLastBlockCode = lxAS;
    }
    break;
  case lxBEGIN:
    if (FLastBlockCode != lxAS) ++FBlockDepth;
    FLastBlockCode = lxBEGIN;
    break;
  case lxCASE:
    ++FBlockDepth;
    break;
  case lxEND:
    --FBlockDepth;
    break;
  default:
    break;
  }
}

bool TGrenvik::GetReady(int Code) {
  return Code == lxMSGO;
}

bool TGrenvik::IsSpecificSQL(int StatementType) const {
  return StatementType == stSpecific && FBlockDepth > 0;
}

void TGrenvik::ExecuteStatement(const String& SQL, int StatementType) {
  (void)StatementType;
  if (!FConnection) throw EDatabaseError(SScriptNoConnection);
  if (!FCommand) {
    FCommand = std::make_unique<TTDS7Command>();
    FCommand->SetConnection(FConnection);
  }
  // The batch goes as it is written: no parameter markers are looked for in it.
  FCommand->SetSQL(SQL);
  FCommand->Execute();
}

} // namespace lorq
