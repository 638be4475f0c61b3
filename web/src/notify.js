// The notify window's page.
import './notify/notify.css';

import { startNotifyPage } from './notify/page.js';

startNotifyPage();
