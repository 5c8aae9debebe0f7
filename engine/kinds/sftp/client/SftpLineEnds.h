#pragma once

// Text transfers (ASCIIMode) between the server's line ends and this
// system's "\n". SFTP version 3 has no text mode of its own: the client
// converts, and only for a server that says its line ends are others.

#include <string>

// Whether text files change on the way: the server stated line ends, and
// they are not "\n".
bool SftpConvertsLineEnds(const std::string& serverNewline);
// The file of fd with every serverNewline made "\n", in place (it only
// shrinks); false with the reason.
bool SftpToLocalLineEnds(int fd, const std::string& serverNewline, std::string& error);
// A copy of fd's file (from its start) with every "\n" made serverNewline,
// as an unnamed file in folder, read from its start; -1 with the reason.
int SftpToServerLineEnds(int fd, const std::string& serverNewline, const std::string& folder, std::string& error);
