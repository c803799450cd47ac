#pragma once
// TSqlConnector: the connector class shared by the family's direct providers, between the
// common connector base and the TDS connector base. It keeps no state; the parsing of host and
// instance texts joins it with the TDS 7 connector.
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TSqlConnector : public TQxConnector {
public:
  using TQxConnector::TQxConnector;
};

} // namespace lorq
