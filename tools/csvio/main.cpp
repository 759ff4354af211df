// csvio: look at, check and convert delimited text files from the shell.
// Every failure is one line on standard error, "csvio: PATH:LINE:COLUMN: reason".

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "Arguments.h"
#include "Commands.h"
#include "Output.h"
#include "csvio/ReadError.h"
#include "csvio/TableWriter.h"

namespace {

using namespace csvio::cli;

// Help is tested before the empty command, so a help request with no command still prints to
// stdout and returns exitClean.
int run(const Arguments& arguments) {
    if (arguments.help) {
        std::fputs(helpText(arguments.command).c_str(), stdout);
        return exitClean;
    }
    if (arguments.command.empty()) {
        std::fputs(helpText("").c_str(), stderr);  // a usage error, not an answer
        return exitError;
    }
    const std::string& command = arguments.command;
    if (command == "sniff") {
        return sniff(arguments);
    }
    if (command == "check") {
        return check(arguments);
    }
    if (command == "stats") {
        return stats(arguments);
    }
    if (command == "head") {
        return head(arguments);
    }
    if (command == "select") {
        return select(arguments);
    }
    // Any name not matched above ends up here, so a new command needs its own branch before this
    // line.
    return convert(arguments);
}

/// "csvio: " and the message, which the library's own messages already begin with.
std::string prefixed(const char* message) {
    const std::string text = message;
    return text.rfind("csvio: ", 0) == 0 ? text : "csvio: " + text;
}

int fail(const std::string& line) {
    // Pushes out buffered results first, so the error line follows them when both streams share a
    // destination.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
    return exitError;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int status = run(parseArguments(argc, argv));
        finishStandardOutput();  // whatever the command printed, lost output is an error
        return status;
    } catch (const UsageError& error) {
        return fail(std::string("csvio: ") + error.what());
    } catch (const csvio::ReadError& error) {
        return fail(errorLine(error));
    } catch (const csvio::WriteError& error) {
        return fail("csvio: " + error.path() + ": cannot write: " + error.reason());
    } catch (const std::invalid_argument& error) {  // options that contradict each other
        return fail(prefixed(error.what()));
    } catch (const std::exception& error) {
        return fail(prefixed(error.what()));
    }
}
