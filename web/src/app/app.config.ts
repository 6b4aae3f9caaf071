import { provideAppInitializer, provideBrowserGlobalErrorListeners, type ApplicationConfig } from '@angular/core';
import { provideRouter } from '@angular/router';
import { appRoutes } from './app.routes';
import { forwardConsoleToLog } from './console-forwarding';
import { initializeSession } from './session-init';

export const appConfig: ApplicationConfig = {
  providers: [
    provideBrowserGlobalErrorListeners(),
    provideRouter(appRoutes),
    provideAppInitializer(forwardConsoleToLog),
    provideAppInitializer(initializeSession),
  ],
};
