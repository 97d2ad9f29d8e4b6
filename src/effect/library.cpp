// The shared library's own translation unit; its contents come whole from the static archives.
