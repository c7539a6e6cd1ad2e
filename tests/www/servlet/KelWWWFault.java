package ferrobridge;

/** The fault point of the test build: the next request throws after its dispatch. */
public final class KelWWWFault {
    private KelWWWFault() {}

    public static final int BAD_ALLOC = 1;
    public static final int RUNTIME_ERROR = 2;

    public static native void arm(int kind);
}
