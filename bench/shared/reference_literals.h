// The 7,739 literals of the shared reference set, one a line:
// QVX_BENCH_LITERALS, or shared/bench beside the checkout. Each is cut to
// `maxLength` bytes (the compiler's benches: 255, the longest part a
// pattern may have); empty when no file is found.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

inline std::vector<std::string> ReferenceLiterals(const std::string &sourceDir,
						   size_t maxLength = std::string::npos)
{
	std::vector<std::string> paths;
	if (const char *env = getenv("QVX_BENCH_LITERALS"))
		paths.push_back(env);
	for (const char *up : {"/../shared/bench/", "/../../shared/bench/"})
		paths.push_back(sourceDir + up + "literals-7739.txt");
	for (auto &p : paths) {
		std::ifstream in(p, std::ios::binary);
		if (!in)
			continue;
		std::vector<std::string> v;
		std::string line;
		while (std::getline(in, line))
			if (!line.empty())
				v.push_back(line.substr(0, maxLength));
		return v;
	}
	return {};
}
