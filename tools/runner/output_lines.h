// The program's output lines as its parent reads them, written out once for every test and
// benchmark that checks them (the texts are the program's interface, so they are typed here
// rather than taken from its code).
#pragma once

#include <string>

namespace autologin::lines {

inline const std::string kStarted = "LOG: Local web server started on port ";  // then the port
inline const std::string kStopped = "LOG: Local web server stopped on port ";  // then the port
inline const std::string kCantStart =
    "LOG: Can't start local web server on ports 13337, 23337, 33337";
inline const std::string kConnected = "LOG: Client connected to local web server on port ";
inline const std::string kDisconnected = "LOG: Client disconnected from the local web server";
inline const std::string kRejectedRemote = "LOG: Client rejected, remote host not 127.0.0.1";
inline const std::string kRejectedLimit =
    "LOG: Client rejected, the maximum number of connections exceeded";
inline const std::string kRejectedOtherUser = "LOG: Client rejected, connection of another user";
// A client that had delivered no request, closed to make room for a newcomer or when its time
// was up; the disconnect line follows.
inline const std::string kClosedForRoom =
    "LOG: Idle client closed, the maximum number of connections reached";
inline const std::string kClosedOverdue =
    "LOG: Idle client closed, no request within the time limit";
inline const std::string kHandshakeFailed = "SSL handshake failed";
inline const std::string kAnswerSent = "LOG: Answer sent: ";  // then the reply's content
inline const std::string kCommand = "CMD: ";                  // then auth,connect,disconnect,value
inline const std::string kServerError = "LOG: Error in the local web server";

}  // namespace autologin::lines
