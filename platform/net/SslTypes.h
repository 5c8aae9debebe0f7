#pragma once

// TLS settings shared by the protocol clients (FTPS, SMTP): how TLS starts
// and which protocol versions a stored setting allows.
enum class TSBSSLMode { smImplicit, smExplicit, smExplicitManual };

// TLS versions of the stored settings (a set of bits).
enum TSBVersion : unsigned { sbSSL2 = 1, sbSSL3 = 2, sbTLS1 = 4, sbTLS11 = 8, sbTLS12 = 16 };
using TSBVersions = unsigned;
