// Defines the WIC GUIDs once for the whole program (the import libraries lack some of them).
#include <initguid.h>

#include <windows.h>
#include <wincodec.h>
#include <wincodecsdk.h>
