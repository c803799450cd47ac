#pragma once
// TSqlConnector: the connector class shared by the family's direct providers, between the
// common connector base and the TDS connector base. It keeps no state; it reads the host and
// instance texts a user types ("tcp:host,1433", "host,1433", "inst,1500").
#include "sqlserver/platform/QxAccess.h"

namespace lorq {

class TSqlConnector : public TQxConnector {
public:
  using TQxConnector::TQxConnector;

  // "tcp:name,port", "name,port" and "name" give the host name; the first two set Port. A text
  // that does not start with a name or number (such as "(local)" or ".") stays as it is.
  static void ParseHostString(String& Host, int32_t& Port);
  // "inst,port": Instance becomes "inst" and Port the number after the first comma (0 when it
  // is none); without a comma nothing changes.
  static void ParseInstanceString(String& Instance, int32_t& Port);
};

} // namespace lorq
