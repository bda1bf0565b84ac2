#pragma once
// The program's failures: exceptions carrying the text shown or logged.
#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& msg) : std::runtime_error(msg) {}
  std::string Message() const { return what(); }
};

// A busy refusal: reaches the user silently or in the status bar.
class EAbort : public Exception { using Exception::Exception; };
class EStreamError : public Exception { using Exception::Exception; };
// A stored file in a format the reader does not know.
class EFilerError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EConvertError : public Exception { using Exception::Exception; };
class EParseException : public Exception { using Exception::Exception; };
class EProcessError : public Exception { using Exception::Exception; };
class EGDIPlus : public Exception { using Exception::Exception; };
class EOutOfResources : public Exception { using Exception::Exception; };
