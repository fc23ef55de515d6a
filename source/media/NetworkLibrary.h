#pragma once
// The HTTP library (libcurl, with the TLS, Kerberos and LDAP libraries it
// brings) is not linked: it is opened for the first request of the process
// and stays open until the process ends, so that a request still running
// while the process winds down never calls into a closed library.

namespace zuno
{
// Opens the library the framework's web streams use, once per process; false
// when the system has none (a request must then fail as having no connection:
// a web stream without it would crash).
bool openNetworkLibrary() noexcept;
} // namespace zuno
