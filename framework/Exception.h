#ifndef TARROW_FRAMEWORK_EXCEPTION_H
#define TARROW_FRAMEWORK_EXCEPTION_H

#include <functional>
#include <string>

// The one failure record of the system. Thrown as a pointer made with new,
// caught as Exception*, deleted by the catcher that handles it.
class Exception {
 public:
  Exception(std::string code, std::string message);

  std::string code;     // family of the failure: "IO", "BLOCK_QUEUE", ...
  std::string message;  // text shown to users unchanged

  // Runs body and answers "" when it returned, else the text of what it
  // threw: the message of an Exception* (deleted here) or the what() of a
  // std::exception, never empty. A cancelled thread's forced unwind matches
  // neither and passes on.
  static std::string FaultOf(const std::function<void()>& body);
};

#endif
