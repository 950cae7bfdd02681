"""Errors and warnings raised by modules, as Python exceptions and warnings."""

import sys
import warnings


class PixoError(Exception):
    """An error raised by a module or by the host during a call.

    ``identifier`` names the message ("pixo:rankwingpu:nonsquareWindow"),
    ``arguments`` holds its arguments (ints and strs) and the exception's message
    is the catalog text with the arguments filled in.
    """

    def __init__(self, message, identifier="", arguments=()):
        super().__init__(message)
        self.message = message
        self.identifier = identifier
        self.arguments = tuple(arguments)

    def __str__(self):
        return self.message

    def __reduce__(self):
        return (type(self), (self.message, self.identifier, self.arguments))


class PixoWarning(UserWarning):
    """A warning issued by a module; its text is "<identifier>: <catalog text>"."""

    def __init__(self, identifier, arguments, text):
        super().__init__(f"{identifier}: {text}")
        self.identifier = identifier
        self.arguments = tuple(arguments)
        self.text = text

    def __reduce__(self):
        return (type(self), (self.identifier, self.arguments, self.text))


def _issue_warning(identifier, arguments, text):
    # Attribute the warning to the first caller outside this package.
    level = 2
    frame = sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").partition(".")[0] == "pixo":
        frame = frame.f_back
        level += 1
    warnings.warn(PixoWarning(identifier, arguments, text), stacklevel=level)
