#include "framework/Exception.h"

#include <exception>
#include <utility>

Exception::Exception(std::string c, std::string m) : code(std::move(c)), message(std::move(m)) {}

std::string Exception::FaultOf(const std::function<void()>& body) {
  std::string fault;
  try {
    body();
    return fault;
  } catch (Exception* e) {
    fault = e->message.empty() ? "Exception" : e->message;
    delete e;
  } catch (std::exception& e) {
    fault = e.what();
    if (fault.empty()) fault = "std::exception";
  }
  return fault;
}
