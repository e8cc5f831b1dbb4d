// Imported first by the bundle's entry, so that window.electronAPI exists before the HTTP client
// module loads and before the first screen renders.
import { installNativeBridge } from './nativeBridge';

installNativeBridge();
