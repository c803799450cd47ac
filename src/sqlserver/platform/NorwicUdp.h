#pragma once
// TNorwicUdp: the datagram kind of transport, as the SQL Server Browser lookup uses it: one peer
// (host and port), one request datagram out, one answer datagram in within the receive
// time-out.
#include "common/vio/VioStream.h"

namespace lorq {

class TNorwicUdp : public TNorwic {
public:
  TNorwicUdp(String Host, int32_t Port, TIPVersion IPVersion = TIPVersion::ivIPv4);
  ~TNorwicUdp() override;

  // Resolves the host for the IP version and binds the socket to that peer; raises
  // SocketException when the host cannot be resolved or no socket opens.
  void Connect() override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t Seconds) override { FReceiveTimeout = Seconds; }
  int32_t GetTimeout() override { return FReceiveTimeout; }
  // One datagram; answers the bytes sent, or 0 with LastError set.
  int32_t WriteNoWait(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  // One datagram, waiting up to the receive time-out; 0 when none came.
  int32_t ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  // As ReadNoWait; Received tells a datagram (perhaps empty) from a time-out. A peer that
  // refuses (no listener: the port-unreachable answer) counts as no answer. Other socket
  // errors raise SocketException.
  int32_t Receive(uint8_t* Buffer, int32_t Offset, int32_t Count, bool& Received);
  // Waits at most MillisecondsTimeout for a datagram.
  bool WaitForData(int32_t MillisecondsTimeout) override;

protected:
  void InternalClose() override;

private:
  String FHost;
  int32_t FPort;
  TIPVersion FIPVersion;
  int32_t FReceiveTimeout = 1; // seconds
  int FSocket = -1;
};

} // namespace lorq
