/* Linked into the sanitized builds' programs only: libraries stay loaded
 * until the process ends, so that the leak checker, which names the owner of
 * each leaked block by the library its allocation came from when it reports
 * at exit, still knows every library by then. A library that was unloaded
 * (a graphics driver that the GL loader closes again, and the libraries only
 * it used) leaves its leaks "(<unknown module>)", where no suppression can
 * name it and no reader can tell whose leak it is.
 *
 * The definition here takes the place of the C library's for every library
 * of the process. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
